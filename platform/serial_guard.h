#pragma once

#include <utility>

#include "platform/message_box.h"
#include "serial/serial_error.h"

class QWidget;

namespace lumacor::platform {

// The edge of every handler the platform calls: an error of the serial facility ends the
// handler and the operator sees its description in one stop box. Returns false when the
// handler ended that way. Only SerialError is caught: nothing else is expected from a
// handler, and a programming fault must not be shown to the operator as if it were a line
// fault.
template <class F>
bool RunGuarded(QWidget* parent, F&& handler) {
    try {
        std::forward<F>(handler)();
        return true;
    } catch (const SerialError& error) {
        ShowStop(parent, error.Description());
        return false;
    }
}

}  // namespace lumacor::platform
