#pragma once

#include "panel/session_settings.h"
#include "platform/template_dialog.h"

namespace lumacor {

// The settings dialog: address, bit rate and the panel's configuration for this run.
// "确定" stores all six settings at once; "取消" stores nothing.
class CSettingsDlg : public platform::TemplateDialog {
    Q_OBJECT

  public:
    static constexpr int kAddressMaxLength = 3;

    explicit CSettingsDlg(QWidget* parent = nullptr);

    // What the dialog shows when it opens.
    void SetValues(const SessionSettings& settings);
    // What it holds after "确定": the chosen indexes and the address as typed, with the
    // address derived from it.
    SessionSettings Values() const { return values_; }

  protected:
    bool OnInitDialog() override;
    void OnCommand(int id) override;

  private:
    bool ReadControls();
    void RefuseAddress(const QString& message);

    SessionSettings values_;
};

}  // namespace lumacor
