#pragma once

#include <span>

namespace lumacor::platform {

// The id of controls that are never looked up (labels, frames, pictures), as in the templates.
inline constexpr int kNoControlId = -1;

// What a control of a dialog template is; turned into a widget by TemplateDialog.
enum class ControlKind {
    kPushButton,         // QPushButton
    kDefaultPushButton,  // QPushButton, the dialog's default button
    kPictureButton,      // QPushButton showing a picture resource instead of its caption
    kLabel,              // static text
    kValueField,         // static text with a sunken frame, text centred both ways
    kEdit,               // single-line edit box
    kMultiLineEdit,      // multi-line edit box
    kGroupBox,           // frame with an optional title
    kDropDownList,       // QComboBox, not editable; the height includes its opened list
    kRadioButton,
    kPicture,        // a picture or icon resource
    kSerialControl,  // the window's serial port: no appearance, takes no focus
};

// Style bits of a control; which apply depends on the kind.
enum ControlStyle : unsigned {
    kStyleNone = 0,
    kCentred = 1U << 0,  // text centred horizontally (and vertically for value fields)
    kReadOnly = 1U << 1,
    kVerticalScroll = 1U << 2,
    kDigitsOnly = 1U << 3,  // an edit box that refuses characters other than 0..9
    kBorder = 1U << 4,
    kAutoHorizontalScroll = 1U << 5,
    kGroupStart = 1U << 6,    // starts a new radio group
    kNoPrefix = 1U << 7,      // '&' is shown as it is, not as a mnemonic
    kTitleCentred = 1U << 8,  // a group box whose title is centred
};

// One control in dialog units (x, y, width, height), in template order = tab order.
struct ControlTemplate {
    int id;  // ids::kNoId for labels, frames and pictures
    ControlKind kind;
    // UTF-8; empty for none. A drop-down list may name its items here, one per line ('\n'
    // between them); a list without text is filled by its window.
    const char* text;
    int x, y, width, height;
    unsigned style = kStyleNone;
    int resource = 0;   // picture/icon resource number for pictures and picture buttons
    int maxLength = 0;  // edit boxes: most characters accepted, 0 for no limit
};

// Frame options of a dialog.
enum DialogStyle : unsigned {
    kDialogNone = 0,
    kSystemMenu = 1U << 0,  // caption bar with system menu
    kCloseBox = 1U << 1,    // caption bar with a close box
    kTaskBar = 1U << 2,     // shown in the task bar
};

struct DialogTemplate {
    int id;
    const char* caption;   // UTF-8
    int width, height;     // dialog units
    const char* fontFace;  // "宋体" or "System"
    int fontPoints;
    unsigned style;
    std::span<const ControlTemplate> controls;
};

}  // namespace lumacor::platform
