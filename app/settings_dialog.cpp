/*
 * Moves the session settings into the dialog's controls and back. SetValues fills values_ before
 * the dialog opens, OnInitDialog copies it to the controls, and OnCommand has ReadControls copy
 * the controls back when OK is pressed. ReadControls tests the address before it writes to
 * values_, so a refused address leaves the old settings whole and the command goes no further.
 */
#include "app/settings_dialog.h"

#include <QComboBox>
#include <QLineEdit>

#include "platform/message_box.h"
#include "resources/dialog_templates.h"
#include "resources/resource_ids.h"

namespace lumacor {

namespace {

constexpr int kHighestAddress = 255;

}  // namespace

CSettingsDlg::CSettingsDlg(QWidget* parent)
    : platform::TemplateDialog(SettingsDialogTemplate(), parent) {}

void CSettingsDlg::SetValues(const SessionSettings& settings) {
    values_ = settings;
}

bool CSettingsDlg::OnInitDialog() {
    // The lists hold their items from the template, in the order they are indexed by.
    ControlAs<QComboBox>(ids::kBaudList)->setCurrentIndex(values_.baudIndex);
    ControlAs<QComboBox>(ids::kAcSupplyList)
        ->setCurrentIndex(static_cast<int>(values_.acSupplyMode));
    ControlAs<QComboBox>(ids::kBatteryGroupList)->setCurrentIndex(values_.batteryGroupIndex);
    ControlAs<QComboBox>(ids::kCellCountList)->setCurrentIndex(values_.cellCountIndex);
    ControlAs<QLineEdit>(ids::kAddressEdit)->setText(QString::fromStdString(values_.addressText));
    return true;
}

void CSettingsDlg::OnCommand(int id) {
    // Other commands, cancel among them, skip ReadControls and leave values_ as it was.
    if (id == ids::kOk && !ReadControls()) {
        return;
    }
    platform::TemplateDialog::OnCommand(id);
}

bool CSettingsDlg::ReadControls() {
    const QString text = ControlAs<QLineEdit>(ids::kAddressEdit)->text();
    if (text.size() > kAddressMaxLength) {
        RefuseAddress(QStringLiteral("“请填入不多于%1个的字符。”").arg(kAddressMaxLength));
        return false;
    }
    const std::string addressText = text.toStdString();
    // An empty box or a number past one byte would silently poll another unit (300 would
    // become 44, nothing the broadcast address 0).
    const LeadingInteger number = ParseLeadingInteger(addressText);
    // Both ends are allowed: 0 and 255 pass, 256 and -1 are refused. A text of blanks has no
    // digits and is refused too, though its value would be 0.
    if (!number.hasDigits || number.overflow || number.value < 0 ||
        number.value > kHighestAddress) {
        RefuseAddress(QStringLiteral("通讯地址设置范围为：0－－255!"));
        return false;
    }
    values_.baudIndex = ControlAs<QComboBox>(ids::kBaudList)->currentIndex();
    // Within 0 to 255 the cut to 8 bits changes nothing: "007" gives 7, while addressText keeps
    // the zeros.
    values_.address = AddressFromText(addressText);
    values_.acSupplyMode =
        static_cast<AcSupplyMode>(ControlAs<QComboBox>(ids::kAcSupplyList)->currentIndex());
    values_.batteryGroupIndex = ControlAs<QComboBox>(ids::kBatteryGroupList)->currentIndex();
    values_.cellCountIndex = ControlAs<QComboBox>(ids::kCellCountList)->currentIndex();
    values_.addressText = addressText;
    return true;
}

void CSettingsDlg::RefuseAddress(const QString& message) {
    platform::ShowExclamation(this, message);
    auto* address = ControlAs<QLineEdit>(ids::kAddressEdit);
    address->setFocus();
    // With the whole text selected, the next key typed replaces it.
    address->selectAll();
}

}  // namespace lumacor
