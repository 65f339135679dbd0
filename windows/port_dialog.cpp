/*
 * Runs a handler and turns its SerialError into a stop box and a false result; RunAtEdge makes the
 * dialog itself the box's parent.
 */
#include "windows/port_dialog.h"

#include "platform/message_box.h"
#include "serial/serial_error.h"

namespace lumacor {

bool RunGuarded(QWidget* parent, const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const SerialError& error) {
        platform::ShowStop(parent, error.Description());
        return false;
    }
}

bool PortDialog::RunAtEdge(const std::function<void()>& handler) {
    return RunGuarded(this, handler);
}

}  // namespace lumacor
