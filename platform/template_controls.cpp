/*
 * Builds the Qt widget for one template control at a time. CreateControl looks the kind up in a
 * table, calls the factory found there and only then places the widget, because the final size can
 * depend on what the factory put into it. The same ControlBuild has to be passed for all controls
 * in template order, since the open radio group travels in it from one call to the next.
 * TakesFocus reads the same table.
 */
#include "platform/template_controls.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <array>

#include "platform/resource_loading.h"

namespace lumacor::platform {
namespace {

// A closed drop-down list is one line of text with its frame, whatever height the template
// gives: that height includes the opened list.
constexpr int kDropDownFramePixels = 8;
// Icons in pictures show at the system's large icon size.
constexpr int kPictureIconPixels = 32;

QString TextOf(const ControlTemplate& control) {
    return QString::fromUtf8(control.text != nullptr ? control.text : "");
}

bool Has(const ControlTemplate& control, unsigned style) {
    return (control.style & style) != 0;
}

// Static controls let the mouse through to what lies beneath: a frame drawn over radio buttons
// must not swallow their clicks.
void MakeStatic(QWidget* widget) {
    widget->setFocusPolicy(Qt::NoFocus);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QWidget* MakePushButton(const ControlTemplate& control, ControlBuild& build) {
    auto* button = new QPushButton(TextOf(control), build.dialog);
    // An auto-default button presses itself on Enter while it has the focus, which
    // TemplateDialog::keyPressEvent relies on.
    button->setAutoDefault(true);
    button->setDefault(control.kind == ControlKind::kDefaultPushButton);
    return button;
}

QWidget* MakePictureButton(const ControlTemplate& control, ControlBuild& build) {
    auto* button = new QPushButton(TextOf(control), build.dialog);
    button->setAutoDefault(true);
    // Taken from the caption before a picture replaces it, so the button keeps a name without
    // visible text. If no picture loads, the caption stays on the button.
    button->setAccessibleName(StripMnemonics(TextOf(control)));
    const QPixmap picture = LoadPicture(control.resource);
    if (!picture.isNull()) {
        button->setText(QString());
        button->setIcon(QIcon(picture));
        button->setIconSize(picture.size());
    }
    return button;
}

QLabel* MakePlainLabel(const QString& text, ControlBuild& build) {
    auto* label = new QLabel(build.dialog);
    // Values are texts, never markup: "<" in a value must show as it is.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    MakeStatic(label);
    return label;
}

QWidget* MakeLabel(const ControlTemplate& control, ControlBuild& build) {
    // Mnemonics are resolved once the following controls exist (TemplateDialog); until then
    // the label shows its caption without markers, or literally with kNoPrefix.
    const QString text =
        Has(control, kNoPrefix) ? TextOf(control) : StripMnemonics(TextOf(control));
    QLabel* label = MakePlainLabel(text, build);
    label->setAlignment((Has(control, kCentred) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
    return label;
}

QWidget* MakeValueField(const ControlTemplate& control, ControlBuild& build) {
    // The text is used unstripped: a plain-text label without a buddy shows '&' literally, and
    // only kLabel controls are given buddies.
    QLabel* field = MakePlainLabel(TextOf(control), build);
    field->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    field->setLineWidth(1);
    field->setAlignment(Qt::AlignCenter);
    return field;
}

QWidget* MakeEdit(const ControlTemplate& control, ControlBuild& build) {
    auto* edit = new QLineEdit(TextOf(control), build.dialog);
    edit->setFrame(Has(control, kBorder));
    edit->setReadOnly(Has(control, kReadOnly));
    edit->setAlignment((Has(control, kCentred) ? Qt::AlignHCenter : Qt::AlignLeft) |
                       Qt::AlignVCenter);
    // The limits apply to what the operator types or pastes, not to texts set by the program
    // (which may be longer, as a value read from the unit can be): a validator, because
    // QLineEdit::maxLength would also cut programmatic texts.
    if (Has(control, kDigitsOnly) || control.maxLength > 0) {
        const QString character =
            Has(control, kDigitsOnly) ? QStringLiteral("[0-9]") : QStringLiteral(".");
        // The lower bound of zero lets the field be emptied. Digits only with maxLength 4 gives
        // "[0-9]{0,4}"; with maxLength 0 it gives "[0-9]*", so the length is unlimited.
        const QString count = control.maxLength > 0
                                  ? QStringLiteral("{0,%1}").arg(control.maxLength)
                                  : QStringLiteral("*");
        // QLineEdit does not take ownership of a validator, so the edit is made its parent.
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(character + count), edit));
    }
    return edit;
}

QWidget* MakeMultiLineEdit(const ControlTemplate& control, ControlBuild& build) {
    auto* edit = new QPlainTextEdit(build.dialog);
    edit->setPlainText(TextOf(control));
    edit->setReadOnly(Has(control, kReadOnly));
    edit->setFrameShape(Has(control, kBorder) ? QFrame::StyledPanel : QFrame::NoFrame);
    edit->setVerticalScrollBarPolicy(Has(control, kVerticalScroll) ? Qt::ScrollBarAlwaysOn
                                                                   : Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Without this, Tab would insert a tab character instead of moving to the next control.
    edit->setTabChangesFocus(true);
    return edit;
}

// The controls inside the frame are its siblings under build.dialog, not its children, so the box
// has no part in grouping radio buttons; build.radioGroup does that.
QWidget* MakeGroupBox(const ControlTemplate& control, ControlBuild& build) {
    auto* group = new QGroupBox(TextOf(control), build.dialog);
    group->setAlignment(Has(control, kTitleCentred) ? Qt::AlignHCenter : Qt::AlignLeft);
    MakeStatic(group);
    return group;
}

QWidget* MakeDropDownList(const ControlTemplate& control, ControlBuild& build) {
    auto* list = new QComboBox(build.dialog);
    list->setEditable(false);
    const QString items = TextOf(control);
    // Items are separated by newlines. Splitting an empty string would yield one empty item, hence
    // the check.
    if (!items.isEmpty()) {
        list->addItems(items.split(QLatin1Char('\n')));
    }
    return list;
}

QWidget* MakeRadioButton(const ControlTemplate& control, ControlBuild& build) {
    auto* radio = new QRadioButton(TextOf(control), build.dialog);
    // All radio buttons share the dialog as parent, so Qt's automatic exclusivity alone would make
    // them one group. With buttons A, B, C, D and kGroupStart on A and C, the groups become A-B
    // and C-D.
    if (build.radioGroup == nullptr) {
        build.radioGroup = new QButtonGroup(build.dialog);
        build.radioGroup->setExclusive(true);
    }
    build.radioGroup->addButton(radio);
    return radio;
}

QWidget* MakePicture(const ControlTemplate& control, ControlBuild& build) {
    QLabel* picture = MakePlainLabel(QString(), build);
    picture->setAlignment(Qt::AlignCenter);
    QPixmap pixmap = LoadPicture(control.resource);
    // A resource that does not load as a picture is tried as an icon. If both are null, the label
    // stays empty and keeps its template size.
    if (pixmap.isNull()) {
        pixmap = LoadIcon(control.resource).pixmap(kPictureIconPixels, kPictureIconPixels);
    }
    if (!pixmap.isNull()) {
        picture->setPixmap(pixmap);
    }
    return picture;
}

using Factory = QWidget* (*)(const ControlTemplate&, ControlBuild&);

struct KindRow {
    ControlKind kind;
    Factory make;  // nullptr: no widget
    bool takesFocus;
};

// Rows are found by kind, so their order is free, but a kind needs a row before RowOf may be asked
// for it: the search result is dereferenced directly. takesFocus must agree with the factory: the
// kinds marked false either go through MakeStatic or make no widget.
constexpr std::array kKinds = {
    KindRow{ControlKind::kPushButton, MakePushButton, true},
    KindRow{ControlKind::kDefaultPushButton, MakePushButton, true},
    KindRow{ControlKind::kPictureButton, MakePictureButton, true},
    KindRow{ControlKind::kLabel, MakeLabel, false},
    KindRow{ControlKind::kValueField, MakeValueField, false},
    KindRow{ControlKind::kEdit, MakeEdit, true},
    KindRow{ControlKind::kMultiLineEdit, MakeMultiLineEdit, true},
    KindRow{ControlKind::kGroupBox, MakeGroupBox, false},
    KindRow{ControlKind::kDropDownList, MakeDropDownList, true},
    KindRow{ControlKind::kRadioButton, MakeRadioButton, true},
    KindRow{ControlKind::kPicture, MakePicture, false},
    KindRow{ControlKind::kSerialControl, nullptr, false},
};

const KindRow& RowOf(ControlKind kind) {
    return *std::find_if(kKinds.begin(), kKinds.end(),
                         [kind](const KindRow& row) { return row.kind == kind; });
}

QRect GeometryOf(const ControlTemplate& control, const ControlBuild& build, QWidget* widget) {
    QRect rect = build.units.Rect(control.x, control.y, control.width, control.height);
    if (control.kind == ControlKind::kDropDownList) {
        const int lineHeight = QFontMetrics(build.dialog->font()).height();
        const int listHeight = rect.height();
        rect.setHeight(lineHeight + kDropDownFramePixels);
        // The height left below the closed line decides how many items open at once, at least one.
        // With a converted height of 100 and a line height of 16, the closed box gets 24 and (100
        // - 24) / 16 gives 4 items.
        static_cast<QComboBox*>(widget)->setMaxVisibleItems(
            std::max(1, (listHeight - rect.height()) / lineHeight));
    } else if (control.kind == ControlKind::kPicture) {
        // A picture is never cut: its control grows to the picture's size if need be.
        if (const QPixmap pixmap = static_cast<QLabel*>(widget)->pixmap(); !pixmap.isNull()) {
            // Each dimension takes the larger value: a 40x20 control with a 32x32 picture becomes
            // 40x32. Widget geometry is in logical pixels, so a 64x64 pixmap with a device pixel
            // ratio of 2 counts as 32x32.
            rect.setSize(rect.size().expandedTo(pixmap.deviceIndependentSize().toSize()));
        }
    }
    return rect;
}

}  // namespace

bool TakesFocus(ControlKind kind) {
    return RowOf(kind).takesFocus;
}

QWidget* CreateControl(const ControlTemplate& control, ControlBuild& build) {
    // Comes before the check for a missing factory, so a control with this style ends the group
    // even if it has no widget.
    if (Has(control, kGroupStart)) {
        build.radioGroup = nullptr;
    }
    const KindRow& row = RowOf(control.kind);
    if (row.make == nullptr) {
        return nullptr;
    }
    QWidget* widget = row.make(control, build);
    widget->setGeometry(GeometryOf(control, build, widget));
    return widget;
}

QString StripMnemonics(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The marker is skipped and the character after it is kept, whatever it is: "Save &&
        // E&xit" becomes "Save & Exit". A '&' at the very end has no successor and is dropped.
        if (text[i] == QLatin1Char('&')) {
            ++i;
            if (i == text.size()) {
                break;
            }
        }
        shown.append(text[i]);
    }
    return shown;
}

bool HasMnemonic(const QString& text) {
    // A pair is consumed as a whole, so the second '&' of "&&" is not taken for a marker: "A && B"
    // has none, while "&&&x" marks the x. The loop bound leaves out a trailing '&', which marks
    // nothing.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (text[i + 1] != QLatin1Char('&')) {
                return true;
            }
            ++i;
        }
    }
    return false;
}

}  // namespace lumacor::platform
