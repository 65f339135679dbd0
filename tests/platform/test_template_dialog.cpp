/*
 * Checks how constant tables of controls become live Qt widgets and how the resulting dialog
 * handles input. The tables near the top feed `TemplateDialog`; the tests look widgets up by
 * control id and compare them with the table, then send keys, clicks and context-menu events. A
 * recording subclass logs the commands that arrive and can throw from its handlers, so that error
 * reporting is covered too. Tests that need a dialog build their own, but registered strings and
 * loaded Qt plug-ins belong to the whole process. The order of the test slots therefore matters in
 * two places: the picture test comes first, and the string test expects its id to be unregistered.
 */
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <array>

#include "platform/message_box.h"
#include "platform/resource_loading.h"
#include "platform/system_menu.h"
#include "platform/template_dialog.h"

using namespace lumacor;
using namespace lumacor::platform;

namespace {

// Pictures of the test resources (data/): 900 is 64 × 38, 901 is 290 × 36; icon 905 has the
// sizes 16 and 32. Nothing exists under 999.
constexpr int kButtonPicture = 900;
constexpr int kBanner = 901;
constexpr int kIcon = 905;
// Button 1008 and picture 1062 use this id, so that the tests reach the path where no picture can
// be loaded.
constexpr int kMissing = 999;

// Every kind of control, in an order that mixes focusable and static ones.
constexpr std::array kControls = {
    ControlTemplate{1007, ControlKind::kPictureButton, "遥  控", 324, 293, 43, 29, kStyleNone,
                    kButtonPicture},
    ControlTemplate{1008, ControlKind::kPictureButton, "遥  调", 389, 293, 41, 29, kStyleNone,
                    kMissing},
    ControlTemplate{kNoControlId, ControlKind::kLabel, "一路A相电压", 87, 67, 45, 8},
    ControlTemplate{1000, ControlKind::kValueField, "", 135, 64, 39, 16},
    ControlTemplate{kNoControlId, ControlKind::kLabel, "&Address", 14, 10, 33, 8},
    ControlTemplate{1028, ControlKind::kEdit, "", 14, 23, 40, 12, kCentred | kDigitsOnly | kBorder,
                    0, 3},
    ControlTemplate{1099, ControlKind::kLabel, "A&&B", 81, 46, 50, 10, kCentred},
    ControlTemplate{1098, ControlKind::kLabel, "Lumacor & 1.0", 40, 10, 119, 8, kNoPrefix},
    ControlTemplate{1025, ControlKind::kSerialControl, "", 7, 48, 25, 25},
    ControlTemplate{kNoControlId, ControlKind::kGroupBox, "直流参数", 37, 135, 434, 94,
                    kTitleCentred},
    ControlTemplate{1109, ControlKind::kEdit, "", 196, 202, 40, 14, kCentred | kReadOnly | kBorder},
    ControlTemplate{1106, ControlKind::kMultiLineEdit, "", 39, 244, 156, 80,
                    kReadOnly | kVerticalScroll | kBorder},
    ControlTemplate{1026, ControlKind::kDropDownList, "1200\n2400\n4800\n9600", 14, 61, 40, 54},
    ControlTemplate{kNoControlId, ControlKind::kGroupBox, "", 106, 7, 44, 32, kGroupStart},
    ControlTemplate{1048, ControlKind::kRadioButton, "浮充", 113, 16, 32, 10},
    ControlTemplate{1049, ControlKind::kRadioButton, "均充", 113, 26, 32, 10},
    ControlTemplate{kNoControlId, ControlKind::kGroupBox, "", 106, 38, 44, 32, kGroupStart},
    ControlTemplate{1050, ControlKind::kRadioButton, "开机", 113, 47, 32, 10},
    ControlTemplate{1051, ControlKind::kRadioButton, "关机", 113, 57, 32, 10},
    ControlTemplate{1052, ControlKind::kPushButton, "第一组电池", 386, 247, 50, 14},
    ControlTemplate{1060, ControlKind::kPicture, "", 153, 2, 193, 32, kStyleNone, kBanner},
    ControlTemplate{1061, ControlKind::kPicture, "", 11, 17, 20, 20, kStyleNone, kIcon},
    ControlTemplate{1062, ControlKind::kPicture, "", 11, 40, 20, 20, kStyleNone, kMissing},
    // A frame listed after the radio buttons it surrounds.
    ControlTemplate{kNoControlId, ControlKind::kGroupBox, "", 104, 4, 50, 70},
};
// 485 × 347 are dialog units, not pixels: `dialogFrame` converts them through the units of the
// dialog's own font before it compares sizes.
constexpr DialogTemplate kMixed{102,      "Lumacor", 485, 347, "宋体", 9, kSystemMenu | kCloseBox,
                                kControls};

// A default button that is not 1, so that pressing it and issuing OK can be told apart.
constexpr std::array kWithDefaultControls = {
    ControlTemplate{7, ControlKind::kDefaultPushButton, "退出", 110, 78, 50, 14},
    ControlTemplate{8, ControlKind::kPushButton, "刷新", 28, 78, 50, 14},
    ControlTemplate{1106, ControlKind::kMultiLineEdit, "", 10, 10, 80, 40, kReadOnly | kBorder},
    ControlTemplate{1028, ControlKind::kEdit, "", 100, 10, 40, 12, kBorder},
};
// Enter from edit 1028 or list 1106 is expected to record {7} and leave this dialog open, where an
// OK would record {1} and finish it.
constexpr DialogTemplate kWithDefault{137,      "遥调参数", 187,         99,
                                      "System", 10,         kDialogNone, kWithDefaultControls};

// With no default button in the table, Enter outside a button has to fall back to command 1. Both
// edits are read-only and still have to take the focus, or the Enter cases could not start from
// them.
constexpr std::array kWithoutDefaultControls = {
    ControlTemplate{1007, ControlKind::kPushButton, "遥  控", 10, 60, 50, 14},
    ControlTemplate{1106, ControlKind::kMultiLineEdit, "", 10, 10, 80, 40, kReadOnly | kBorder},
    ControlTemplate{1109, ControlKind::kEdit, "", 100, 10, 40, 12, kReadOnly | kBorder},
};
// Also the base that `windowFlags` copies before it puts in the style of each row.
constexpr DialogTemplate kWithoutDefault{
    102, "Lumacor", 200, 100, "宋体", 9, kSystemMenu | kCloseBox, kWithoutDefaultControls};

// Records what the platform delivers to it.
// The error a window of these tests reports at the edge of its handlers, as a window with a
// port reports its port's errors.
struct HandlerError {
    // Becomes the text of the stop box that `RunAtEdge` shows.
    QString text;
};

// Logs the calls that reach its virtual handlers and, on request, fails inside them. The switches
// are plain public fields that a test sets before the action that reads them: `throwAtInit` has to
// be set before the first show, because `OnInitDialog` runs then.
class RecordingDialog : public TemplateDialog {
  public:
    using TemplateDialog::TemplateDialog;

    // Ids in order of arrival, duplicates kept.
    QList<int> commands;
    QList<int> sysCommands;
    int inits = 0;
    // Starts as true, so that the check for an invisible dialog fails if `OnInitDialog` never ran.
    bool visibleAtInit = true;
    bool throwAtInit = false;
    bool throwAtTimer = false;
    // The answer `OnSysCommand` gives; `DeliverSysCommand` is expected to hand it back to its
    // caller.
    bool handleSysCommands = true;

  protected:
    // Turns a `HandlerError` into a stop box and the answer false; true means the handler ran to
    // its end. Exceptions of other types are not caught here and go on to the caller.
    bool RunAtEdge(const std::function<void()>& handler) override {
        try {
            handler();
            return true;
        } catch (const HandlerError& error) {
            // Tests that make a handler throw hold a `ScopedMessageBoxRecorder` while this runs
            // and read the box from it.
            ShowStop(this, error.text);
            return false;
        }
    }
    bool OnInitDialog() override {
        ++inits;
        // Taken before the throw below, as is the count, so that a failing initialisation is
        // recorded as well.
        visibleAtInit = isVisible();
        if (throwAtInit) {
            throw HandlerError{QStringLiteral("COM1 is held by another program")};
        }
        // With this answer `initialisationAndFirstFocus` expects the focus on the first control
        // that takes it, 1007.
        return true;
    }
    void OnTimer(int) override {
        if (throwAtTimer) {
            throw HandlerError{QStringLiteral("write failed")};
        }
    }
    void OnCommand(int id) override {
        // Recorded before the base class acts, since the base handling of 1 and 2 ends the dialog.
        // Escape is expected to reject the dialog without passing here, so its row in
        // `enterAndEscape_data` has an empty list.
        commands.append(id);
        TemplateDialog::OnCommand(id);
    }
    // Does not call the base class: the id is logged whatever the answer, so a refused command
    // appears in the list too.
    bool OnSysCommand(int id) override {
        sysCommands.append(id);
        return handleSysCommands;
    }
};

// An id is reported when `Control(id)` is the very widget visited. Tab stops that match no
// candidate are passed over in silence, so the caller has to list each id it wants to hear about;
// an id listed twice would be reported twice.
QList<int> FocusChainIds(const TemplateDialog& dialog, const QList<int>& candidates) {
    // Walk the focus chain once round from the dialog and name every control that takes the
    // focus by tab, in the order the chain visits them.
    QList<int> ids;
    // The focus chain is a ring that includes the dialog itself, so coming back to the dialog ends
    // the walk. It also holds widgets that Qt creates inside controls, such as the viewport of a
    // text edit.
    for (QWidget* w = dialog.nextInFocusChain(); w != &dialog; w = w->nextInFocusChain()) {
        // A bit test, not a comparison: `Qt::StrongFocus` contains the tab bit and passes, while
        // `Qt::ClickFocus` alone is skipped.
        if ((w->focusPolicy() & Qt::TabFocus) == 0) {
            continue;
        }
        for (const int id : candidates) {
            if (dialog.Control(id) == w) {
                ids.append(id);
            }
        }
    }
    return ids;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration here, not of their definitions
// below. A slot ending in `_data` fills a table, and its partner then runs once for each row.
class TestTemplateDialog : public QObject {
    Q_OBJECT

  private slots:
    // Has to stay the first slot: a plug-in loaded by an earlier test would remain mapped in the
    // process and make this one fail.
    void picturesAreReadWithoutTheImagePlugins();
    void dialogFrame();
    void windowFlags_data();
    void windowFlags();
    void controlKinds_data();
    void controlKinds();
    void geometryInPixels_data();
    void geometryInPixels();
    void tabOrderIsTemplateOrder();
    void staticControlsTakeNoFocus();
    void labelTexts();
    void valueFieldIsReadable();
    void edits();
    void digitsOnlyEditTyping_data();
    void digitsOnlyEditTyping();
    void multiLineEdit();
    void dropDownList();
    void radioGroupsAreIndependent();
    void checkRadioButtonById();
    void pictures();
    void resourceLoading();
    void initialisationAndFirstFocus();
    void initialisationErrorIsReported();
    void enterAndEscape_data();
    void enterAndEscape();
    void buttonsIssueCommands();
    void timerHandlerErrorIsReported();
    void systemMenuEntryInContextMenu();
    void systemMenuEntryKeysAndState();
};

void TestTemplateDialog::dialogFrame() {
    const TemplateDialog dialog(kMixed);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Lumacor"));
    QCOMPARE(dialog.font(), DialogFontOf(kMixed));
    QCOMPARE(dialog.Units(), DialogUnits::FromFont(DialogFontOf(kMixed)));
    const QSize size = dialog.Units().Size(485, 347);
    // Equal minimum and maximum sizes pin the window, which the controls need because they sit at
    // fixed positions.
    QCOMPARE(dialog.minimumSize(), size);
    QCOMPARE(dialog.maximumSize(), size);
    QCOMPARE(dialog.size(), size);
}

// Values streamed into a row must have exactly the type of their column, hence the casts to
// `uint`; Qt Test stops on a mismatch.
void TestTemplateDialog::windowFlags_data() {
    QTest::addColumn<uint>("style");
    QTest::addColumn<bool>("taskBarWindow");
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("plain caption") << uint(kDialogNone) << false << false;
    QTest::newRow("close box") << uint(kCloseBox) << false << true;
    // A caption with a system menu has its close box too (the About box had none).
    QTest::newRow("system menu") << uint(kSystemMenu) << false << true;
    QTest::newRow("system menu and close box") << uint(kSystemMenu | kCloseBox) << false << true;
    // The main window: listed in the task bar, so no dialog of Qt's hidden leader window.
    QTest::newRow("task bar") << uint(kSystemMenu | kCloseBox | kTaskBar) << true << true;
}

void TestTemplateDialog::windowFlags() {
    QFETCH(uint, style);
    QFETCH(bool, taskBarWindow);
    QFETCH(bool, closeBox);
    // A copy, because the shared template is constant; it differs from it in the style alone.
    DialogTemplate frame = kWithoutDefault;
    frame.style = style;
    TemplateDialog dialog(frame);
    const Qt::WindowFlags flags = dialog.windowFlags();
    // The whole window type is compared because `Qt::Dialog` contains the bit of `Qt::Window`:
    // testing for that flag would succeed for both kinds.
    QCOMPARE(dialog.windowType(), taskBarWindow ? Qt::Window : Qt::Dialog);
    QCOMPARE(flags.testFlag(Qt::WindowCloseButtonHint), closeBox);
    // Qt gives every caption with a box its system menu.
    QCOMPARE(flags.testFlag(Qt::WindowSystemMenuHint), closeBox);
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    // Turns off Qt's default title bar hints, so that the boxes on the caption are those the
    // dialog asks for.
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Read after the show, because `windowHandle()` can be null until the native window has been
    // created.
    QCOMPARE(dialog.windowHandle()->transientParent(), nullptr);
    QCOMPARE(dialog.windowHandle()->type(), taskBarWindow ? Qt::Window : Qt::Dialog);
}

void TestTemplateDialog::controlKinds_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("className");
    QTest::newRow("picture button") << 1007 << "QPushButton";
    QTest::newRow("value field") << 1000 << "QLabel";
    QTest::newRow("label with id") << 1099 << "QLabel";
    QTest::newRow("edit") << 1028 << "QLineEdit";
    QTest::newRow("multi-line edit") << 1106 << "QPlainTextEdit";
    QTest::newRow("drop-down list") << 1026 << "QComboBox";
    QTest::newRow("radio button") << 1050 << "QRadioButton";
    QTest::newRow("push button") << 1052 << "QPushButton";
    QTest::newRow("picture") << 1060 << "QLabel";
}

void TestTemplateDialog::controlKinds() {
    QFETCH(int, id);
    QFETCH(QString, className);
    const TemplateDialog dialog(kMixed);
    QWidget* control = dialog.Control(id);
    QVERIFY(control != nullptr);
    // The meta-object names the exact class, so a subclass with its own `Q_OBJECT` would fail here
    // even though a cast to the expected class succeeds.
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), className);
    QCOMPARE(control->parentWidget(), &dialog);
    QCOMPARE(dialog.ControlAs<QWidget>(id), control);
    QCOMPARE(dialog.ControlAs<QGroupBox>(id), nullptr);  // wrong type: no control
}

// Takes the rows from the table itself, so a control added there is covered without further work.
// Left out are controls that cannot be found by id, the serial control, which has no widget, and
// the two kinds whose size may depart from the template: drop-down lists when closed and pictures
// that need more room.
void TestTemplateDialog::geometryInPixels_data() {
    QTest::addColumn<int>("id");
    for (const ControlTemplate& control : kControls) {
        if (control.id != kNoControlId && control.kind != ControlKind::kSerialControl &&
            control.kind != ControlKind::kDropDownList && control.kind != ControlKind::kPicture) {
            QTest::newRow(QByteArray::number(control.id).constData()) << control.id;
        }
    }
}

void TestTemplateDialog::geometryInPixels() {
    QFETCH(int, id);
    const TemplateDialog dialog(kMixed);
    // The row's id comes from this same table, so the search finds an entry to dereference.
    const ControlTemplate& control = *std::find_if(
        kControls.begin(), kControls.end(), [id](const ControlTemplate& c) { return c.id == id; });
    const int w = dialog.Units().AverageCharWidth();
    const int h = dialog.Units().CharHeight();
    // Works out the expected pixels without the dialog's own rectangle conversion, so that a
    // mistake there shows. With a base of 7 and a divisor of 4, 10 units are 17.5 pixels: (140 +
    // 4) / 8 gives 18. For 43 units, 75.25 pixels, (602 + 4) / 8 gives 75.
    const auto px = [](int units, int base, int divisor) {
        return (2 * units * base + divisor) / (2 * divisor);  // nearest, halves up
    };
    // Position and size are rounded separately, so the right edge can differ from a rounded sum.
    // At base 7, x = 10 and width = 10 give 18 + 18 = 36, while 20 units converted at once are 35.
    QCOMPARE(dialog.Control(id)->geometry(),
             QRect(px(control.x, w, 4), px(control.y, h, 8), px(control.width, w, 4),
                   px(control.height, h, 8)));
}

void TestTemplateDialog::tabOrderIsTemplateOrder() {
    const TemplateDialog dialog(kMixed);
    // Written out by hand in table order, with labels, pictures, frames and the serial control
    // left out. A new focusable control in `kControls` has to be added here at the matching place.
    const QList<int> focusable = {1007, 1008, 1028, 1109, 1106, 1026, 1048, 1049, 1050, 1051, 1052};
    QList<int> expected;
    for (const int id : focusable) {
        // `expected` holds the ids already checked, so its size is the index of the current one.
        QCOMPARE(dialog.TabOrder().at(expected.size()), dialog.Control(id));
        expected.append(id);
    }
    // The loop above would not notice surplus entries at the end; this does.
    QCOMPARE(dialog.TabOrder().size(), focusable.size());

    // Static controls are offered as candidates too, so that one which wrongly became a tab stop
    // appears as an extra id and breaks the comparison.
    QList<int> all;
    for (const ControlTemplate& control : kControls) {
        all.append(control.id);
    }
    QCOMPARE(FocusChainIds(dialog, all), focusable);
}

void TestTemplateDialog::staticControlsTakeNoFocus() {
    const TemplateDialog dialog(kMixed);
    for (const int id : {1000, 1099, 1098, 1060, 1061}) {
        QCOMPARE(dialog.Control(id)->focusPolicy(), Qt::NoFocus);
    }
    const QList<QGroupBox*> frames = dialog.findChildren<QGroupBox*>();
    // One titled frame, the two that start radio groups, and the one listed last in the table.
    QCOMPARE(frames.size(), 4);
    for (const QGroupBox* frame : frames) {
        QCOMPARE(frame->focusPolicy(), Qt::NoFocus);
        // A frame drawn around radio buttons must not take their clicks.
        QVERIFY(frame->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
    QCOMPARE(dialog.Control(1025), nullptr);  // the serial control has no widget

    // Found by its title because frames in the table carry no id; the title occurs once, and the
    // result is dereferenced without a check.
    const auto dcFrame = *std::find_if(frames.begin(), frames.end(), [](const QGroupBox* frame) {
        return frame->title() == QStringLiteral("直流参数");
    });
    // The alignment can hold vertical bits as well, so the horizontal part is masked out before
    // comparing.
    QCOMPARE(dcFrame->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
}

void TestTemplateDialog::labelTexts() {
    TemplateDialog dialog(kMixed);
    // "A&&B" is one ampersand; kNoPrefix keeps the text as it is.
    QCOMPARE(dialog.ControlAs<QLabel>(1099)->text(), QStringLiteral("A&B"));
    QCOMPARE(dialog.ControlAs<QLabel>(1099)->alignment() & Qt::AlignHorizontal_Mask,
             Qt::AlignHCenter);
    QCOMPARE(dialog.ControlAs<QLabel>(1098)->text(), QStringLiteral("Lumacor & 1.0"));
    // With `kNoPrefix` the ampersand marks no mnemonic, so there is nothing to tie to another
    // control.
    QCOMPARE(dialog.ControlAs<QLabel>(1098)->buddy(), nullptr);

    // A mnemonic moves the focus to the next control that takes it: the address edit.
    QLabel* mnemonic = nullptr;
    // This label has no id, so it is searched for by its text. Looking for a part of the text
    // leaves open whether the ampersand is still in it.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text().contains(QStringLiteral("Address"))) {
            mnemonic = label;
        }
    }
    QVERIFY(mnemonic != nullptr);
    QCOMPARE(mnemonic->buddy(), dialog.Control(1028));
    dialog.show();
    // Waits for activation, not just exposure, since Qt delivers shortcuts and reports the focus
    // widget for the active window.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(&dialog, Qt::Key_A, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), dialog.Control(1028));
}

void TestTemplateDialog::valueFieldIsReadable() {
    TemplateDialog dialog(kMixed);
    auto* field = dialog.ControlAs<QLabel>(1000);
    QCOMPARE(field->alignment(), Qt::AlignCenter);
    QCOMPARE(field->frameShadow(), QFrame::Sunken);
    QVERIFY(field->frameShape() != QFrame::NoFrame);
    // Left to guess, `QLabel` would take the text set below for rich text and show a bold number
    // without its tags.
    QCOMPARE(field->textFormat(), Qt::PlainText);

    dialog.SetControlText(1000, QStringLiteral("<b>220.5</b>"));
    QCOMPARE(field->text(), QStringLiteral("<b>220.5</b>"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
    QVERIFY(accessible != nullptr);
    // Name and value are joined because the check does not care which of the two carries the
    // number, as long as a screen reader can get at it.
    const QString spoken =
        accessible->text(QAccessible::Name) + accessible->text(QAccessible::Value);
    QVERIFY2(spoken.contains(QStringLiteral("220.5")), qPrintable(spoken));
}

void TestTemplateDialog::edits() {
    const TemplateDialog dialog(kMixed);
    const auto* address = dialog.ControlAs<QLineEdit>(1028);
    QCOMPARE(address->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QVERIFY(!address->isReadOnly());
    QVERIFY(address->hasFrame());

    const auto* state = dialog.ControlAs<QLineEdit>(1109);
    QVERIFY(state->isReadOnly());
    QCOMPARE(state->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QVERIFY(state->focusPolicy() != Qt::NoFocus);  // read-only edits are still tab stops
}

// The rows rest on edit 1028 in `kControls`: it has `kDigitsOnly` and a limit of 3 characters. A
// change there changes what is expected here.
void TestTemplateDialog::digitsOnlyEditTyping_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("digits") << "12"
                            << "12";
    QTest::newRow("letter refused") << "1a2"
                                    << "12";
    QTest::newRow("sign refused") << "-5"
                                  << "5";
    QTest::newRow("fourth digit refused") << "3000"
                                          << "300";
    QTest::newRow("leading zeros kept") << "007"
                                        << "007";
}

void TestTemplateDialog::digitsOnlyEditTyping() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    TemplateDialog dialog(kMixed);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* edit = dialog.ControlAs<QLineEdit>(1028);
    edit->setFocus();
    // Typed key by key, so a refused character drops out alone and the rest still arrives: of
    // "1a2" the letter is lost and "12" remains.
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), shown);
}

void TestTemplateDialog::multiLineEdit() {
    const TemplateDialog dialog(kMixed);
    const auto* alarms = dialog.ControlAs<QPlainTextEdit>(1106);
    QVERIFY(alarms->isReadOnly());
    // The bar stays even when the text is short enough to need no scrolling.
    QCOMPARE(alarms->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Otherwise the edit could keep the Tab key for itself instead of passing the focus on to the
    // next control.
    QVERIFY(alarms->tabChangesFocus());
    QVERIFY(alarms->frameShape() != QFrame::NoFrame);
}

void TestTemplateDialog::dropDownList() {
    TemplateDialog dialog(kMixed);
    auto* list = dialog.ControlAs<QComboBox>(1026);
    QVERIFY(!list->isEditable());
    // The items come from the control's text in the template, split at the line breaks:
    // "1200\n2400\n4800\n9600" gives four, with 9600 at index 3.
    QCOMPARE(list->count(), 4);
    QCOMPARE(list->itemText(3), QStringLiteral("9600"));
    // 54 units include the opened list; closed, the list is one line high.
    const int given = dialog.Units().Y(54);
    const int line = QFontMetrics(dialog.font()).height();
    QVERIFY(list->height() >= line);
    // Half the template's height is a loose bound, enough to show that the full 54 units were not
    // used for the closed list.
    QVERIFY(list->height() < given / 2);
    QCOMPARE(list->geometry().topLeft(), dialog.Units().Rect(14, 61, 40, 54).topLeft());
    QCOMPARE(list->width(), dialog.Units().X(40));
    QVERIFY(list->maxVisibleItems() >= 1);
    // The rows of the opened list have to fit in the template's height. If that is 88 pixels and a
    // line is 15, five rows pass with 75 and six fail with 90.
    QVERIFY(list->maxVisibleItems() * line <= given);
}

void TestTemplateDialog::radioGroupsAreIndependent() {
    TemplateDialog dialog(kMixed);
    auto* floatCharge = dialog.ControlAs<QRadioButton>(1048);
    auto* equalise = dialog.ControlAs<QRadioButton>(1049);
    auto* on = dialog.ControlAs<QRadioButton>(1050);
    auto* off = dialog.ControlAs<QRadioButton>(1051);
    // Checked first because two null groups would compare equal in the next line.
    QVERIFY(floatCharge->group() != nullptr);
    QCOMPARE(floatCharge->group(), equalise->group());
    QCOMPARE(on->group(), off->group());
    // The four buttons are children of the same dialog, and Qt makes sibling radio buttons without
    // a group exclude one another. Separate groups, one for each frame with `kGroupStart`, let
    // both pairs keep a choice.
    QVERIFY(floatCharge->group() != on->group());

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(floatCharge, Qt::LeftButton);
    QTest::mouseClick(on, Qt::LeftButton);
    QVERIFY(floatCharge->isChecked());
    QVERIFY(on->isChecked());
    // A click lands on the radio button even where a frame is drawn around it.
    // Through the window, so that the click is delivered to whatever lies at that point.
    QTest::mouseClick(dialog.windowHandle(), Qt::LeftButton, {}, equalise->geometry().center());
    QVERIFY(equalise->isChecked());
    QVERIFY(!floatCharge->isChecked());
    QVERIFY(on->isChecked());
    QTest::mouseClick(off, Qt::LeftButton);
    QVERIFY(off->isChecked());
    QVERIFY(!on->isChecked());
    QVERIFY(equalise->isChecked());
    // Clicking the checked one keeps it checked: exactly one of a pair at all times.
    QTest::mouseClick(off, Qt::LeftButton);
    QVERIFY(off->isChecked());
}

void TestTemplateDialog::checkRadioButtonById() {
    TemplateDialog dialog(kMixed);
    // 0 stands for no checked button in the range, so it cannot serve as the id of a radio button.
    QCOMPARE(dialog.CheckedRadioButton(1048, 1049), 0);
    // The arguments are the first and last id of the range, both included, and then the one to
    // check.
    dialog.CheckRadioButton(1048, 1049, 1048);
    dialog.CheckRadioButton(1050, 1051, 1050);
    QCOMPARE(dialog.CheckedRadioButton(1048, 1049), 1048);
    QCOMPARE(dialog.CheckedRadioButton(1050, 1051), 1050);
    dialog.CheckRadioButton(1048, 1049, 1049);
    QCOMPARE(dialog.CheckedRadioButton(1048, 1049), 1049);
    QCOMPARE(dialog.CheckedRadioButton(1050, 1051), 1050);
    // A range over both pairs unchecks everything in it but the one named, across radio groups
    // too: the range, not the group, decides.
    dialog.CheckRadioButton(1048, 1051, 1051);
    // Before the last call 1049 and 1050 were checked. 1050 shares a group with 1051 and would
    // give way in any case; 1049 is in the other group, so its being unchecked shows that the
    // range was applied.
    QCOMPARE(dialog.CheckedRadioButton(1048, 1050), 0);
    QCOMPARE(dialog.CheckedRadioButton(1048, 1051), 1051);
}

void TestTemplateDialog::pictures() {
    TemplateDialog dialog(kMixed);
    auto* remote = dialog.ControlAs<QPushButton>(1007);
    QVERIFY(!remote->icon().isNull());
    // The icon size has to follow the picture, as Qt would otherwise scale the icon down to the
    // style's default size.
    QCOMPARE(remote->iconSize(), QSize(64, 38));
    QVERIFY(remote->text().isEmpty());  // the picture carries the words
    QCOMPARE(remote->accessibleName(), QStringLiteral("遥  控"));
    // `ControlText` still gives the caption although the button's own text is empty.
    QCOMPARE(dialog.ControlText(1007), QStringLiteral("遥  控"));

    // Without its picture the button still says what it does.
    auto* setpoint = dialog.ControlAs<QPushButton>(1008);
    QVERIFY(setpoint->icon().isNull());
    QCOMPARE(setpoint->text(), QStringLiteral("遥  调"));
    // A picture supplied later has to leave the button in the same state as one named in the
    // template: icon set, text gone, caption kept as the accessible name.
    dialog.SetButtonPicture(1008, LoadPicture(kButtonPicture));
    QVERIFY(!setpoint->icon().isNull());
    QVERIFY(setpoint->text().isEmpty());
    QCOMPARE(setpoint->accessibleName(), QStringLiteral("遥  调"));

    auto* banner = dialog.ControlAs<QLabel>(1060);
    QCOMPARE(banner->pixmap().size(), QSize(290, 36));
    QCOMPARE(banner->geometry().topLeft(), dialog.Units().Rect(153, 2, 193, 32).topLeft());
    QVERIFY(banner->width() >= 290 && banner->height() >= 36);  // never cut

    auto* icon = dialog.ControlAs<QLabel>(1061);
    QCOMPARE(icon->pixmap().size(), QSize(32, 32));
    auto* missing = dialog.ControlAs<QLabel>(1062);
    QVERIFY(missing->pixmap().isNull());
    // With no picture to make room for, the control keeps the rectangle of the template.
    QCOMPARE(missing->geometry(), dialog.Units().Rect(11, 40, 20, 20));
}

// The program's pictures and icons are PNG, read by Qt's own reader: making a window of them
// loads none of the image plug-ins (GIF, ICO, JPEG), which Qt loads to ask each when left to
// find the reader. First of the tests, before anything paints (Qt's style loads them then).
void TestTemplateDialog::picturesAreReadWithoutTheImagePlugins() {
#ifndef Q_OS_LINUX
    // Ends the test here and reports it as skipped, not as passed.
    QSKIP("the mapped libraries are read from /proc");
#else
    QVERIFY(!LoadPicture(kButtonPicture).isNull());
    // The failed load belongs before the look at the mapped files: a missing picture must not send
    // Qt searching through the plug-ins either.
    QVERIFY(LoadPicture(kMissing).isNull());
    const QIcon icon = LoadIcon(kIcon);
    QCOMPARE(icon.pixmap(32, 32).size(), QSize(32, 32));
    QCOMPARE(icon.pixmap(24, 24).size(), QSize(24, 24));  // from the 32, scaled
    QCOMPARE(icon.actualSize(QSize(64, 64)), QSize(32, 32));
    // Linux lists here the files mapped into this process, so a plug-in loaded by the calls above
    // would appear with its path.
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    QVERIFY2(!maps.readAll().contains("plugins/imageformats/"), "an image plug-in was loaded");
#endif
}

void TestTemplateDialog::resourceLoading() {
    QCOMPARE(LoadPicture(kButtonPicture).size(), QSize(64, 38));
    QVERIFY(LoadPicture(kMissing).isNull());
    const QIcon icon = LoadIcon(kIcon);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(icon.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(32, 32)}));
    QVERIFY(LoadIcon(kMissing).isNull());

    // Relies on no earlier test having registered 101, because registered strings stay for the
    // rest of the process.
    QVERIFY(LoadString(101).isEmpty());
    const std::array<StringEntry, 2> strings = {StringEntry{101, "关于 Lumacor"},
                                                StringEntry{102, "x"}};
    RegisterStrings(strings);
    QCOMPARE(LoadString(101), QStringLiteral("关于 Lumacor"));
    const std::array<StringEntry, 1> replaced = {StringEntry{102, "y"}};
    // A second registration adds to the first: 102 is replaced, and 101, absent from the new list,
    // keeps its text.
    RegisterStrings(replaced);
    QCOMPARE(LoadString(102), QStringLiteral("y"));
    QCOMPARE(LoadString(101), QStringLiteral("关于 Lumacor"));
    QVERIFY(LoadString(103).isEmpty());
}

void TestTemplateDialog::initialisationAndFirstFocus() {
    RecordingDialog dialog(kMixed);
    QCOMPARE(dialog.inits, 0);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(dialog.inits, 1);
    QVERIFY(!dialog.visibleAtInit);  // initialised before it appears
    QCOMPARE(QApplication::focusWidget(), dialog.Control(1007));
    // A second show must not initialise again: it happens once for each dialog, not once for each
    // show.
    dialog.hide();
    dialog.show();
    QCOMPARE(dialog.inits, 1);
}

void TestTemplateDialog::initialisationErrorIsReported() {
    // Has to exist before the show, because the box is raised while the dialog is being shown.
    ScopedMessageBoxRecorder boxes;
    RecordingDialog dialog(kMixed);
    dialog.throwAtInit = true;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(boxes.Boxes().size(), 1);
    QCOMPARE(boxes.Boxes().first().icon, MessageIcon::kStop);
    QCOMPARE(boxes.Boxes().first().text, QStringLiteral("COM1 is held by another program"));
    QVERIFY(dialog.isVisible());  // the window shows all the same
}

void TestTemplateDialog::enterAndEscape_data() {
    QTest::addColumn<bool>("withDefault");
    QTest::addColumn<int>("focusId");
    // Held as `int`, so the rows cast the `Qt::Key` values to match the column.
    QTest::addColumn<int>("key");
    QTest::addColumn<QList<int>>("commands");
    QTest::addColumn<int>("result");  // -1 still open
    const int open = -1;
    QTest::newRow("enter in alarm list, no default button: OK")
        << false << 1106 << int(Qt::Key_Return) << QList<int>{1} << int(QDialog::Accepted);
    QTest::newRow("enter in read-only edit, no default button: OK")
        << false << 1109 << int(Qt::Key_Enter) << QList<int>{1} << int(QDialog::Accepted);
    QTest::newRow("enter on a button presses it")
        << false << 1007 << int(Qt::Key_Return) << QList<int>{1007} << open;
    QTest::newRow("escape rejects")
        << false << 1106 << int(Qt::Key_Escape) << QList<int>{} << int(QDialog::Rejected);
    QTest::newRow("enter in alarm list presses the default button")
        << true << 1106 << int(Qt::Key_Return) << QList<int>{7} << open;
    QTest::newRow("enter in an edit presses the default button")
        << true << 1028 << int(Qt::Key_Return) << QList<int>{7} << open;
    QTest::newRow("enter on another button presses that one")
        << true << 8 << int(Qt::Key_Return) << QList<int>{8} << open;
}

// Both the commands recorded and the result are checked, because either alone would miss a case:
// Escape records no command, and a pressed button leaves the dialog open.
void TestTemplateDialog::enterAndEscape() {
    QFETCH(bool, withDefault);
    QFETCH(int, focusId);
    QFETCH(int, key);
    QFETCH(QList<int>, commands);
    QFETCH(int, result);
    RecordingDialog dialog(withDefault ? kWithDefault : kWithoutDefault);
    // Connected before the dialog is shown, so that an early finish would be counted too.
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.Control(focusId)->setFocus();
    // Polls, as the focus change may need the event loop; a key sent too early would go to another
    // control.
    QTRY_COMPARE(QApplication::focusWidget(), dialog.Control(focusId));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(dialog.commands, commands);
    if (result < 0) {
        QVERIFY(dialog.isVisible());
        QCOMPARE(finished.size(), 0);
    } else {
        // Exactly one signal: a key handled both by the control and by the dialog would finish it
        // twice.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), result);
    }
}

void TestTemplateDialog::buttonsIssueCommands() {
    RecordingDialog dialog(kMixed);
    QSignalSpy finished(&dialog, &QDialog::finished);
    // `click()` works on a dialog that was never shown, so this test waits for no window.
    dialog.ControlAs<QPushButton>(1052)->click();
    dialog.ControlAs<QPushButton>(1007)->click();
    QCOMPARE(dialog.commands, (QList<int>{1052, 1007}));
    QCOMPARE(finished.size(), 0);  // commands other than 1 and 2 do not end the dialog
    // Delivered directly because no control in `kMixed` has the id 2; it takes the path of a
    // command and rejects the dialog.
    dialog.DeliverCommand(2);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
}

void TestTemplateDialog::timerHandlerErrorIsReported() {
    ScopedMessageBoxRecorder boxes;
    RecordingDialog dialog(kMixed);
    dialog.throwAtTimer = true;
    dialog.DeliverTimer(1);  // returns: the error stops at the handler's edge
    // Compares the whole list, so a second box would fail the test as surely as a wrong icon,
    // caption or text.
    QCOMPARE(
        boxes.Boxes(),
        (QList<RecordedMessageBox>{{MessageIcon::kStop, MessageBoxCaption(), "write failed"}}));
}

void TestTemplateDialog::systemMenuEntryInContextMenu() {
    RecordingDialog dialog(kMixed);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));

    // Without entries the window offers no menu of its own.
    QContextMenuEvent none(QContextMenuEvent::Mouse, QPoint(5, 5),
                           dialog.mapToGlobal(QPoint(5, 5)));
    // `sendEvent` returns after the handler has run, so the menu can be asked for in the next
    // line.
    QApplication::sendEvent(&dialog, &none);
    QVERIFY(dialog.SystemMenuEntries().OpenMenu() == nullptr);

    dialog.AppendSystemMenuEntry(0x0010, QStringLiteral("关于 Lumacor"));
    QCOMPARE(dialog.SystemMenuEntries().Entries().size(), 1);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            dialog.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&dialog, &event);
    QMenu* menu = dialog.SystemMenuEntries().OpenMenu();
    QVERIFY(menu != nullptr);
    const QList<QAction*> actions = menu->actions();
    // A separator is put in front of the one entry, which makes two actions.
    QCOMPARE(actions.size(), 2);
    QVERIFY(actions[0]->isSeparator());
    QCOMPARE(actions[1]->text(), QStringLiteral("关于 Lumacor"));

    actions[1]->trigger();
    menu->close();
    // Polled, so the test holds whether the command arrives during the trigger or later from the
    // event loop.
    QTRY_COMPARE(dialog.sysCommands, QList<int>{0x0010});

    // The handler's answer tells whether the standard handling takes over.
    QVERIFY(dialog.DeliverSysCommand(0x0011));
    dialog.handleSysCommands = false;
    QVERIFY(!dialog.DeliverSysCommand(0xF010));
    // The refused 0xF010 is listed as well, since the handler logs the id before it answers.
    QCOMPARE(dialog.sysCommands, (QList<int>{0x0010, 0x0011, 0xF010}));
}

// Keys beside an entry, and a check mark that follows its state from one opening to the next.
void TestTemplateDialog::systemMenuEntryKeysAndState() {
    RecordingDialog dialog(kMixed);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // The entry's state function holds a reference to this variable, so it must still exist
    // whenever the menu is opened.
    bool muted = false;
    dialog.AppendSystemMenuEntry(0x0020, QStringLiteral("历史曲线…"),
                                 QKeySequence(Qt::CTRL | Qt::Key_T));
    dialog.AppendSystemMenuEntry(0x0030, QStringLiteral("报警静音"), {},
                                 [&muted] { return muted; });
    // Opens the menu and returns its entries without separators, so that the indices match the
    // order of appending. Callers take the list anew after each opening, since the check mark is
    // expected to be brought up to date then.
    const auto open = [&dialog] {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                dialog.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&dialog, &event);
        QList<QAction*> entries;
        for (QAction* action : dialog.SystemMenuEntries().OpenMenu()->actions()) {
            if (!action->isSeparator()) {
                entries.append(action);
            }
        }
        return entries;
    };
    QList<QAction*> entries = open();
    QCOMPARE(entries.size(), 2);
    // Qt menus show what follows the tab in the shortcut column, so the keys stand beside the
    // entry and not in its name.
    QCOMPARE(entries[0]->text(), QStringLiteral("历史曲线…\tCtrl+T"));
    QVERIFY(!entries[0]->isCheckable());
    QCOMPARE(entries[1]->text(), QStringLiteral("报警静音"));
    QVERIFY(entries[1]->isCheckable());
    QVERIFY(!entries[1]->isChecked());

    // Nothing tells the menu about the change; the next opening has to ask the state function
    // again.
    muted = true;
    entries = open();
    QVERIFY(entries[1]->isChecked());
    entries[1]->trigger();
    dialog.SystemMenuEntries().OpenMenu()->close();
    // One id in the list also shows that opening the menu twice issued no command by itself.
    QTRY_COMPARE(dialog.sysCommands, QList<int>{0x0030});
}

// Creates the `QApplication` and runs the slots. The moc output is included after it because the
// class with `Q_OBJECT` is declared in a source file, not in a header.
QTEST_MAIN(TestTemplateDialog)
#include "test_template_dialog.moc"
