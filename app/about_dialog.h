#pragma once

#include "platform/template_dialog.h"

namespace lumacor {

// The About box: the program's icon, name and version. "确定", Enter and Escape close it.
class CAboutDlg : public platform::TemplateDialog {
    Q_OBJECT

  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace lumacor
