/*
 * Offers a choice between an automatic axis range and two typed bounds. The check box and both
 * spin boxes report each change to Check(), which decides whether the bounds can be edited and OK
 * pressed. Range() reads the widgets as they stand, so a caller has to look at the dialog's result
 * to tell a cancel from a choice.
 */
#include "records/axis_range_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

#include "records/record_accessibility.h"

namespace lumacor {

AxisRangeDialog::AxisRangeDialog(const QString& title, std::pair<double, double> shown,
                                 std::optional<std::pair<double, double>> fixed, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title);
    automatic_ = new QCheckBox(QStringLiteral("自动（随显示的数值）"), this);
    low_ = new QDoubleSpinBox(this);
    high_ = new QDoubleSpinBox(this);
    for (QDoubleSpinBox* box : {low_, high_}) {
        // Must come before setValue(): a spin box clamps to its range, which by default ends at
        // 99.99.
        box->setRange(-100'000, 100'000);
        box->setDecimals(1);
    }
    const auto [low, high] = fixed.value_or(shown);
    low_->setValue(low);
    high_->setValue(high);
    auto* form = new QFormLayout(this);
    form->addRow(automatic_);
    auto* lowLabel = new QLabel(QStringLiteral("最小"), this);
    auto* highLabel = new QLabel(QStringLiteral("最大"), this);
    NameByLabel(lowLabel, low_);
    NameByLabel(highLabel, high_);
    form->addRow(lowLabel, low_);
    form->addRow(highLabel, high_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    connect(automatic_, &QCheckBox::toggled, this, &AxisRangeDialog::Check);
    for (QDoubleSpinBox* box : {low_, high_}) {
        connect(box, &QDoubleSpinBox::valueChanged, this, &AxisRangeDialog::Check);
    }
    ok_ = buttons->button(QDialogButtonBox::Ok);
    // ok_ has to be set by now, since this can run Check(). With a fixed range the box stays
    // unticked and emits nothing, hence the explicit call below.
    automatic_->setChecked(!fixed);
    Check();
}

std::optional<std::pair<double, double>> AxisRangeDialog::Range() const {
    if (automatic_->isChecked()) {
        return std::nullopt;
    }
    return std::pair{low_->value(), high_->value()};
}

void AxisRangeDialog::SetAutomatic(bool automatic) {
    automatic_->setChecked(automatic);
}

// Leaves the check box alone: while it is ticked, Range() still gives nullopt.
void AxisRangeDialog::SetBounds(double low, double high) {
    low_->setValue(low);
    high_->setValue(high);
}

void AxisRangeDialog::Check() {
    const bool fixed = !automatic_->isChecked();
    low_->setEnabled(fixed);
    high_->setEnabled(fixed);
    // An empty or upside-down range cannot be drawn against.
    ok_->setEnabled(!fixed || low_->value() < high_->value());
}

}  // namespace lumacor
