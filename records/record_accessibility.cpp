#include "records/record_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QWidget>

namespace lumacor {

namespace {

constexpr char kWindowProperty[] = "lumacorRecordWindow";

// A plain QWidget made a window reports the role "client" (AT-SPI: filler); QMainWindow's
// interface reports "window". The windows marked here get the same as QMainWindow.
QAccessibleInterface* WindowInterface(const QString&, QObject* object) {
    if (object == nullptr || !object->isWidgetType() ||
        !object->property(kWindowProperty).toBool()) {
        return nullptr;
    }
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

}  // namespace

void AnnounceAsWindow(QWidget* window) {
    static const bool installed = [] {
        QAccessible::installFactory(WindowInterface);
        return true;
    }();
    Q_UNUSED(installed);
    window->setProperty(kWindowProperty, true);
}

void NameByLabel(QLabel* label, QWidget* control) {
    label->setBuddy(control);
    control->setAccessibleName(label->text().remove(QLatin1Char('&')));
}

}  // namespace lumacor
