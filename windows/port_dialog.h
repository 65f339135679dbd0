#pragma once

#include <functional>
#include <utility>

#include "platform/template_dialog.h"

class QWidget;

namespace lumacor {

// The edge of every handler of a window that owns a serial port: an error of the serial
// facility ends the handler and the operator sees its description in one stop box. Returns
// false when the handler ended that way. Only SerialError is caught: nothing else is expected
// from a handler, and a programming fault must not be shown to the operator as if it were a
// line fault.
bool RunGuarded(QWidget* parent, const std::function<void()>& handler);

// A template dialog with a serial port: its handlers run through RunGuarded.
class PortDialog : public platform::TemplateDialog {
  public:
    using platform::TemplateDialog::TemplateDialog;

  protected:
    bool RunAtEdge(const std::function<void()>& handler) override;
};

}  // namespace lumacor
