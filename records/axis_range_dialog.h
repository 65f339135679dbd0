#pragma once

#include <QDialog>
#include <optional>
#include <utility>

class QCheckBox;
class QPushButton;
class QDoubleSpinBox;

namespace lumacor {

// Asks for a value axis's range: automatic (fitted to what is shown), or fixed from a least to
// a greatest value.
class AxisRangeDialog : public QDialog {
    Q_OBJECT

  public:
    // `title`: "伏轴范围"; `shown`: what the axis shows now; `fixed`: the range fixed, if any.
    AxisRangeDialog(const QString& title, std::pair<double, double> shown,
                    std::optional<std::pair<double, double>> fixed, QWidget* parent = nullptr);

    // What was chosen: nullopt for automatic.
    std::optional<std::pair<double, double>> Range() const;
    void SetAutomatic(bool automatic);
    void SetBounds(double low, double high);

  private:
    void Check();

    QCheckBox* automatic_ = nullptr;
    QDoubleSpinBox* low_ = nullptr;
    QDoubleSpinBox* high_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace lumacor
