#pragma once

#include <QString>

class QLabel;
class QWidget;

// What assistive technology (AT-SPI on Linux, UI Automation on Windows) is told of the record
// windows: each window is a frame, as a main window is, not an anonymous filler; each control
// carries a name, the label beside it where there is one.
namespace lumacor {

// Makes `window` report itself as a window (a frame to AT-SPI). Call from its constructor.
void AnnounceAsWindow(QWidget* window);

// Names `control` by `label` (its buddy, so that the label's mnemonic reaches it too).
void NameByLabel(QLabel* label, QWidget* control);

}  // namespace lumacor
