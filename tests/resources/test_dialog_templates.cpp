/*
 * Compares the dialog templates and the string table with values written out here, without opening
 * a window. A method ending in _data supplies the rows for the test of the same name; a row for a
 * dialog mostly carries its number as text, which DialogNamed turns into the template. Known
 * controls are compared as one line of text from Describe, so a failure prints both sides in full.
 * The overlap, label and frame tests measure a control through Covered, which counts a drop-down
 * list as closed. The order of controls within a template matters too: the tab order and the list
 * of surrounding frames are both read in that order.
 */
#include <QSet>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/dialog_template.h"
#include "resources/dialog_templates.h"
#include "resources/resource_ids.h"
#include "resources/string_table.h"

using namespace lumacor;
using namespace lumacor::platform;
using K = ControlKind;

namespace {

constexpr int kNoId = ids::kNoId;

// In dialog units. The right and bottom edges, x + w and y + h, lie just outside the rectangle,
// unlike QRect's right() and bottom().
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// One control as the window must have it.
struct Expected {
    int id;
    ControlKind kind;
    QByteArray text;
    Rect rect;
    // A row that stops after its rectangle still expects these defaults: Describe prints style,
    // picture and length for both sides, so a template with another value fails.
    unsigned style = kStyleNone;
    int resource = 0;
    int maxLength = 0;
};

// A drop-down list's items as its template carries them: one per line.
QByteArray Items(const QStringList& items) {
    // Line breaks stand between items only: three items give two breaks, and a trailing one in the
    // template would count as a difference.
    return items.join(QLatin1Char('\n')).toUtf8();
}

QString KindName(ControlKind kind) {
    static const std::pair<ControlKind, const char*> kNames[] = {
        {K::kPushButton, "push button"},
        {K::kDefaultPushButton, "default button"},
        {K::kPictureButton, "picture button"},
        {K::kLabel, "label"},
        {K::kValueField, "value field"},
        {K::kEdit, "edit"},
        {K::kMultiLineEdit, "multi-line edit"},
        {K::kGroupBox, "group box"},
        {K::kDropDownList, "drop-down list"},
        {K::kRadioButton, "radio button"},
        {K::kPicture, "picture"},
        {K::kSerialControl, "serial control"},
    };
    for (const auto& [k, name] : kNames) {
        if (k == kind) {
            return QString::fromLatin1(name);
        }
    }
    // A kind not in the table still gets a text of its own, so two different unnamed kinds do not
    // compare as equal.
    return QStringLiteral("kind %1").arg(int(kind));
}

QString Describe(int id, ControlKind kind, const QByteArray& text, Rect r, unsigned style,
                 int resource, int maxLength) {
    // knownControls compares nothing but this text, so a member dropped from it would no longer be
    // tested. Each arg() fills the lowest-numbered marker left, which is why the calls must follow
    // the order of the markers; %10 is read as one marker, not as %1 and a zero.
    return QStringLiteral("%1 id %2 \"%3\" at %4,%5 size %6x%7 style 0x%8 picture %9 max %10")
        .arg(KindName(kind))
        .arg(id)
        .arg(QString::fromUtf8(text))
        .arg(r.x)
        .arg(r.y)
        .arg(r.w)
        .arg(r.h)
        .arg(style, 0, 16)
        .arg(resource)
        .arg(maxLength);
}

QString Describe(const Expected& e) {
    return Describe(e.id, e.kind, e.text, e.rect, e.style, e.resource, e.maxLength);
}

QString Describe(const ControlTemplate& c) {
    // A null text is spelled out because it would otherwise print like an empty one and match a
    // control that is expected to have the text "".
    return Describe(c.id, c.kind, QByteArray(c.text ? c.text : "<null>"),
                    {c.x, c.y, c.width, c.height}, c.style, c.resource, c.maxLength);
}

// A few controls as the dialog listings give them, written out in full: a wrong coordinate,
// style, picture or length in the templates shows here as the control that differs.
struct KnownControl {
    // Has to be one of the names in kDialogs, since DialogNamed ends the program on any other.
    const char* dialog;
    Expected expected;
};

// clang-format off
const KnownControl kKnownControls[] = {
    {"100", {1, K::kDefaultPushButton, "确定", {178, 7, 50, 14}}},
    {"102", {1000, K::kValueField, "", {135, 64, 39, 16}, kCentred}},
    {"102", {1099, K::kLabel, "一路交流状态", {81, 46, 50, 10}}},
    {"102", {1108, K::kEdit, "", {407, 204, 41, 14}, kReadOnly | kBorder | kCentred | kAutoHorizontalScroll}},
    {"102", {1106, K::kMultiLineEdit, "", {39, 244, 156, 80}, kReadOnly | kBorder | kVerticalScroll}},
    {"102", {1009, K::kPictureButton, "系统设置", {257, 294, 42, 28}, kStyleNone, 159}},
    {"102", {1007, K::kPictureButton, "遥  控", {324, 293, 43, 29}, kStyleNone, 161}},
    {"132", {1028, K::kEdit, "", {14, 23, 40, 12}, kBorder | kCentred | kDigitsOnly, 0, 3}},
    {"132", {1052, K::kDropDownList, Items({"17节", "18节", "19节"}), {148, 23, 40, 30}}},
    {"137", {1039, K::kEdit, "", {84, 13, 40, 12}, kBorder | kCentred | kDigitsOnly}},
    {"141", {1047, K::kDropDownList,
             Items({"模块1", "模块2", "模块3", "模块4", "模块5", "模块6", "模块7", "模块8", "模块9",
                    "模块10", "模块11", "模块12", "模块13", "模块14", "模块15"}),
             {47, 46, 48, 46}}},
    {"141", {1048, K::kRadioButton, "浮充", {113, 16, 32, 10}}},
    {"144", {1069, K::kValueField, "", {238, 15, 30, 11}, kCentred}},  // cell 15, third column
    {"146", {1075, K::kValueField, "", {51, 18, 30, 11}, kCentred}},   // cell 1
    {"146", {1, K::kDefaultPushButton, "退出", {209, 127, 50, 14}}},
};
// clang-format on

const std::pair<const char*, std::function<const DialogTemplate&()>> kDialogs[] = {
    {"100", AboutDialogTemplate},         {"102", MainDialogTemplate},
    {"132", SettingsDialogTemplate},      {"137", SetpointDialogTemplate},
    {"141", RemoteControlDialogTemplate}, {"144", Battery1DialogTemplate},
    {"146", Battery2DialogTemplate},
};

const DialogTemplate& DialogNamed(const QString& name) {
    for (const auto& [dialog, get] : kDialogs) {
        if (name == QLatin1String(dialog)) {
            return get();
        }
    }
    // Ends the whole test program, so a mistyped number in a row cannot pass by being tested
    // against some other dialog. The return below is not reached.
    qFatal("no dialog %s", qPrintable(name));
    return kDialogs[0].second();
}

// Gives the first match in template order, or null, which callers check before using it. The
// pointer leads into the template's own list, so it is good only as long as that list is
// unchanged. Controls that share kNoId cannot be told apart this way.
const ControlTemplate* FindControl(const DialogTemplate& t, int id) {
    const auto found = std::find_if(t.controls.begin(), t.controls.end(),
                                    [id](const ControlTemplate& c) { return c.id == id; });
    return found == t.controls.end() ? nullptr : &*found;
}

// Where a control covers the dialog. A drop-down list's height includes its opened list, which
// is drawn over whatever lies below it; closed, it is as tall as an edit box.
Rect Covered(const ControlTemplate& c) {
    constexpr int kClosedListHeight = 12;
    // List 1047 of dialog 141 starts at y = 46 with height 46: it covers 46 to 58 here, not 46 to
    // 92.
    return {c.x, c.y, c.width, c.kind == K::kDropDownList ? kClosedListHeight : c.height};
}

// The comparisons are strict, so rectangles that only touch do not intersect: one from x = 0 to 10
// and one starting at x = 10 are clear of each other.
bool Intersect(Rect a, Rect b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Shared edges are allowed, so a rectangle also contains itself.
bool Contains(Rect outer, Rect inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

// Leaves out of the overlap test whatever has no area on the dialog, and the serial control
// whatever its size.
bool Visible(const ControlTemplate& c) {
    return c.kind != K::kSerialControl && c.width > 0 && c.height > 0;
}

// The label just beside the field on its row, on the side asked for: the one the operator reads
// the field by. Empty when there is none within a character's width.
QString LabelBeside(const DialogTemplate& t, const ControlTemplate& field, bool left) {
    constexpr int kBeside = 8;  // dialog units
    const Rect f = Covered(field);
    const ControlTemplate* nearest = nullptr;
    int gap = 0;
    for (const ControlTemplate& c : t.controls) {
        // One shared unit of height is enough, so a label need not line up exactly with the top of
        // a taller field.
        const bool sameRow = c.y < f.y + f.h && f.y < c.y + c.height;
        // The gap between the facing edges, negative when the label overlaps the field or lies on
        // its other side, which rules it out below. Field 1000 of dialog 102 ends at 135 + 39 =
        // 174: a label starting at 177 is 3 away and counts, one starting at 183 is 9 away and
        // does not.
        const int distance = left ? f.x - (c.x + c.width) : c.x - (f.x + f.w);
        // At equal distance the label that comes first in the template is kept.
        if (c.kind == K::kLabel && sameRow && distance >= 0 && distance <= kBeside &&
            (!nearest || distance < gap)) {
            nearest = &c;
            gap = distance;
        }
    }
    return nearest ? QString::fromUtf8(nearest->text) : QString();
}

// Decides what tabOrder looks at. A kind not listed here falls to the default and is left out of
// the order, so a new kind that accepts input has to be added here as well.
bool TakesFocus(ControlKind kind) {
    switch (kind) {
        case K::kPushButton:
        case K::kDefaultPushButton:
        case K::kPictureButton:
        case K::kEdit:
        case K::kMultiLineEdit:
        case K::kDropDownList:
        case K::kRadioButton:
            return true;
        default:
            return false;
    }
}

// Rows for the tests whose rule holds for whole dialogs; a dialog added to kDialogs is covered by
// them without further change.
void AddRowPerDialog() {
    QTest::addColumn<QString>("dialog");
    for (const auto& [dialog, get] : kDialogs) {
        QTest::newRow(dialog) << QString::fromLatin1(dialog);
    }
}

}  // namespace

// QTest keeps column values by their meta type, so addColumn and QFETCH need Expected declared to
// Qt. The macro has to stand outside any namespace and ahead of the first use.
Q_DECLARE_METATYPE(Expected)

class TestDialogTemplates : public QObject {
    Q_OBJECT

  private slots:
    void dialogFrames_data();
    void dialogFrames();
    void unknownDialogNumbers();
    void knownControls_data();
    void knownControls();
    void noOverlaps_data() { AddRowPerDialog(); }
    void noOverlaps();
    void fieldsBesideTheirLabels_data();
    void fieldsBesideTheirLabels();
    void mainWindowFieldsInTheirFrames_data();
    void mainWindowFieldsInTheirFrames();
    void tabOrder_data();
    void tabOrder();
    void idsUniqueWithinDialog_data() { AddRowPerDialog(); }
    void idsUniqueWithinDialog();
    void controlsInsideDialog_data() { AddRowPerDialog(); }
    void controlsInsideDialog();
    void aboutMenuString();
    void stringTableEntriesAgreeWithLookup();
    void unknownStringIsEmpty();
};

void TestDialogTemplates::dialogFrames_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("font");
    QTest::addColumn<int>("points");
    QTest::addColumn<unsigned>("style");
    // QTest checks the type of each value against its column. The unsigned parameter brings
    // combined style constants to the column's type, and the texts become QString from UTF-8
    // because captions and fonts are partly Chinese.
    const auto row = [](const char* name, int id, const char* caption, int w, int h,
                        const char* font, int points, unsigned style) {
        QTest::newRow(name) << QString::fromLatin1(name) << id << QString::fromUtf8(caption) << w
                            << h << QString::fromUtf8(font) << points << style;
    };
    row("100", 100, "关于Lumacor", 235, 55, "宋体", 9, kSystemMenu);
    row("102", 102, "Lumacor", 485, 347, "宋体", 9, kSystemMenu | kCloseBox | kTaskBar);
    row("132", 132, "系统设置", 200, 96, "System", 10, kDialogNone);
    row("137", 137, "遥调参数", 187, 99, "System", 10, kDialogNone);
    row("141", 141, "遥控参数", 187, 99, "System", 10, kDialogNone);
    row("144", 144, "第一组电池单体电压", 294, 156, "System", 10, kDialogNone);
    row("146", 146, "第二组电池单体电压", 284, 148, "System", 10, kCloseBox);
}

void TestDialogTemplates::dialogFrames() {
    QFETCH(QString, dialog);
    QFETCH(int, id);
    QFETCH(QString, caption);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, font);
    QFETCH(int, points);
    QFETCH(unsigned, style);
    const DialogTemplate& t = DialogNamed(dialog);
    QCOMPARE(t.id, id);
    QCOMPARE(QString::fromUtf8(t.caption), caption);
    QCOMPARE(t.width, width);
    QCOMPARE(t.height, height);
    QCOMPARE(QString::fromUtf8(t.fontFace), font);
    QCOMPARE(t.fontPoints, points);
    QCOMPARE(t.style, style);
    // Compares addresses: the lookup by number must return the very object that the dialog's own
    // function returns, not an equal copy.
    QCOMPARE(FindDialogTemplate(id), &t);
}

void TestDialogTemplates::unknownDialogNumbers() {
    // Besides numbers next to real dialogs, the list has some used by other resources: 101 is a
    // string, 149 the icon and 162 a picture. None of these may find a dialog.
    for (const int id : {0, 101, 103, 145, 149, 162, -1}) {
        QVERIFY2(FindDialogTemplate(id) == nullptr, qPrintable(QString::number(id)));
    }
}

void TestDialogTemplates::knownControls_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<Expected>("expected");
    for (const auto& [dialog, e] : kKnownControls) {
        // Gives row names such as "102 edit 1108", which lead straight to the entry in the table.
        const QString name = QStringLiteral("%1 %2 %3").arg(dialog, KindName(e.kind)).arg(e.id);
        QTest::newRow(name.toUtf8().constData()) << QString::fromLatin1(dialog) << e;
    }
}

void TestDialogTemplates::knownControls() {
    QFETCH(QString, dialog);
    QFETCH(Expected, expected);
    const ControlTemplate* found = FindControl(DialogNamed(dialog), expected.id);
    QVERIFY2(found, qPrintable(QStringLiteral("missing: ") + Describe(expected)));
    QCOMPARE(Describe(*found), Describe(expected));
}

// Controls never lie on one another, apart from frames, which either surround a control whole
// or stay clear of it (two frames may share an edge line).
void TestDialogTemplates::noOverlaps() {
    QFETCH(QString, dialog);
    const DialogTemplate& t = DialogNamed(dialog);
    // Collected rather than checked one by one, so a single run names every overlapping pair of
    // the dialog.
    QStringList faults;
    for (std::size_t i = 0; i < t.controls.size(); ++i) {
        const ControlTemplate& a = t.controls[i];
        // Starting after i visits each pair once and never compares a control with itself.
        for (std::size_t j = i + 1; j < t.controls.size(); ++j) {
            const ControlTemplate& b = t.controls[j];
            if (!Visible(a) || !Visible(b) || !Intersect(Covered(a), Covered(b))) {
                continue;
            }
            const bool aFrame = a.kind == K::kGroupBox;
            const bool bFrame = b.kind == K::kGroupBox;
            // Two frames pass however they meet. A frame and another control pass only if the
            // frame holds the control whole: a label from x = 95 to 105 across a frame's edge at
            // 100 is reported.
            const bool meant = (aFrame && bFrame) || (aFrame && Contains(Covered(a), Covered(b))) ||
                               (bFrame && Contains(Covered(b), Covered(a)));
            if (!meant) {
                faults << Describe(a) + QStringLiteral(" / ") + Describe(b);
            }
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

// Each value field is read by the label on its left and the unit on its right.
void TestDialogTemplates::fieldsBesideTheirLabels_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("unit");
    const auto row = [](const char* dialog, int field, const char* label, const char* unit) {
        QTest::addRow("%s %d", dialog, field)
            << QString::fromLatin1(dialog) << field << QString::fromUtf8(label)
            << QString::fromUtf8(unit);
    };
    // An empty unit is an expectation as well: no label may stand within 8 units to the right of
    // the field.
    row("102", 1096, "一路交流状态", "");
    row("102", 1095, "二路交流状态", "");
    row("102", 1000, "一路A相电压", "伏");
    row("102", 1003, "一路C相电压", "伏");
    row("102", 1006, "二路C相电压", "伏");
    row("102", 1012, "电池电压", "伏");
    row("102", 1013, "控母电流", "安");
    row("102", 1109, "充电状态", "");
    row("102", 1015, "合母电压", "伏");
    row("102", 1019, "电池电流", "安");
    row("102", 1108, "充电状态", "");
    row("102", 1020, "环境温度", "度");
    row("137", 1039, "控母输出电压", "伏");
    row("137", 1041, "浮充电压", "伏");
    // Every cell of both battery windows, across the three columns.
    for (const auto& [dialog, firstCell] : {std::pair{"144", 1055}, std::pair{"146", 1075}}) {
        // The cells' ids run on without a gap: cell 15 of dialog 144 is 1055 + 14 = 1069, and cell
        // 19 of dialog 146 is 1075 + 18 = 1093.
        for (int cell = 1; cell <= 19; ++cell) {
            // The number is padded to two digits, so cell 1 needs the label 01节电压. The UTF-8 bytes
            // are a temporary that lasts until the call ends, which is enough because row copies
            // them into a QString.
            row(dialog, firstCell + cell - 1,
                QStringLiteral("%1节电压").arg(cell, 2, 10, QLatin1Char('0')).toUtf8().constData(),
                "伏");
        }
    }
}

void TestDialogTemplates::fieldsBesideTheirLabels() {
    QFETCH(QString, dialog);
    QFETCH(int, field);
    QFETCH(QString, label);
    QFETCH(QString, unit);
    const DialogTemplate& t = DialogNamed(dialog);
    const ControlTemplate* control = FindControl(t, field);
    QVERIFY(control);
    QCOMPARE(LabelBeside(t, *control, true), label);
    QCOMPARE(LabelBeside(t, *control, false), unit);
}

// The main window's fields of each section stand in that section's frame, and the alarm list in
// its own; the AC fields stand above every frame.
void TestDialogTemplates::mainWindowFieldsInTheirFrames_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QStringList>("frames");
    // The outer frame comes first because the test gathers frames in template order; swapping the
    // two group boxes there would fail it even with every position unchanged.
    const QStringList section1{QStringLiteral("直流参数"), QStringLiteral("一段")};
    const QStringList section2{QStringLiteral("直流参数"), QStringLiteral("二段")};
    // The empty list means that no frame at all may surround these fields; 1020, the 环境温度 field,
    // is held to the same rule.
    for (const int id : {1096, 1095, 1000, 1001, 1003, 1004, 1005, 1006, 1020}) {
        QTest::addRow("%d", id) << id << QStringList();
    }
    for (const int id : {1010, 1011, 1012, 1013, 1014, 1109}) {
        QTest::addRow("%d", id) << id << section1;
    }
    for (const int id : {1015, 1016, 1017, 1018, 1019, 1108}) {
        QTest::addRow("%d", id) << id << section2;
    }
    QTest::addRow("1106") << 1106 << QStringList{QStringLiteral("系统故障状态显示")};
}

void TestDialogTemplates::mainWindowFieldsInTheirFrames() {
    QFETCH(int, field);
    QFETCH(QStringList, frames);
    const DialogTemplate& t = MainDialogTemplate();
    const ControlTemplate* control = FindControl(t, field);
    QVERIFY(control);
    QStringList around;
    for (const ControlTemplate& c : t.controls) {
        // Frames nest, so the search goes on after a hit and takes every frame that holds the
        // field whole.
        if (c.kind == K::kGroupBox && Contains(Covered(c), Covered(*control))) {
            around << QString::fromUtf8(c.text);
        }
    }
    QCOMPARE(around, frames);
}

void TestDialogTemplates::tabOrder_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QList<int>>("order");
    QTest::newRow("100") << "100" << QList<int>{1};
    QTest::newRow("102") << "102" << QList<int>{1007, 1008, 1009, 1052, 1053, 1106, 1109, 1108};
    QTest::newRow("132") << "132" << QList<int>{1, 2, 1026, 1028, 1050, 1051, 1052};
    QTest::newRow("137") << "137" << QList<int>{1, 1035, 1039, 1040, 1041};
    QTest::newRow("141") << "141" << QList<int>{1046, 1047, 1035, 1, 1048, 1049, 1050, 1051};
    QTest::newRow("144") << "144" << QList<int>{1};
    QTest::newRow("146") << "146" << QList<int>{1};
}

void TestDialogTemplates::tabOrder() {
    QFETCH(QString, dialog);
    QFETCH(QList<int>, order);
    // The position in the template stands for the tab order, so moving a control within the list
    // fails this test even when it keeps its place on the dialog.
    QList<int> focusable;
    for (const ControlTemplate& c : DialogNamed(dialog).controls) {
        if (TakesFocus(c.kind)) {
            focusable << c.id;
        }
    }
    QCOMPARE(focusable, order);
}

void TestDialogTemplates::idsUniqueWithinDialog() {
    QFETCH(QString, dialog);
    QSet<int> seen;
    for (const ControlTemplate& c : DialogNamed(dialog).controls) {
        // Controls without an id of their own all carry this value, so repeats of it are allowed.
        if (c.id == kNoId) {
            continue;
        }
        QVERIFY2(!seen.contains(c.id), qPrintable(QStringLiteral("id %1 twice").arg(c.id)));
        seen.insert(c.id);
    }
}

// A control outside the dialog's client area would be cut off; a drop-down list's height
// includes its opened list, which may reach below the dialog.
void TestDialogTemplates::controlsInsideDialog() {
    QFETCH(QString, dialog);
    const DialogTemplate& t = DialogNamed(dialog);
    for (const ControlTemplate& c : t.controls) {
        // Only the bottom edge is waived for a list; its left, top and right still count. List
        // 1052 of dialog 132 reaches x = 148 + 40 = 188 of 200.
        const bool fitsDown = c.kind == K::kDropDownList || c.y + c.height <= t.height;
        QVERIFY2(c.x >= 0 && c.y >= 0 && c.x + c.width <= t.width && fitsDown,
                 qPrintable(Describe(c)));
    }
}

void TestDialogTemplates::aboutMenuString() {
    // This text has a space after 关于 that the caption of dialog 100 lacks; the two are tested
    // separately and must not be made alike.
    QCOMPARE(QString::fromUtf8(ResourceString(101)), QStringLiteral("关于 Lumacor"));
}

// The entries are what start-up hands to the platform's string table; they must hold the same
// texts as the lookup, once per number.
void TestDialogTemplates::stringTableEntriesAgreeWithLookup() {
    QSet<int> seen;
    bool hasAbout = false;
    for (const auto& [id, text] : StringTableEntries()) {
        QVERIFY2(!seen.contains(id), qPrintable(QString::number(id)));
        seen.insert(id);
        // Wrapped in QByteArray so that the characters are compared and not the two pointers.
        QCOMPARE(QByteArray(text), QByteArray(ResourceString(id)));
        hasAbout = hasAbout || id == 101;
    }
    // An empty table would run through the loop without a single comparison; requiring entry 101
    // rules that out.
    QVERIFY(hasAbout);
}

void TestDialogTemplates::unknownStringIsEmpty() {
    for (const int id : {0, 100, 102, 149}) {
        const char* text = ResourceString(id);
        // Tested on its own because a null pointer also makes an empty QByteArray and would pass
        // the next line.
        QVERIFY(text != nullptr);
        QCOMPARE(QByteArray(text), QByteArray());
    }
}

// Starts a QCoreApplication without a GUI, so the tests run where there is no display; a test that
// creates a widget or pixmap would need another main.
QTEST_GUILESS_MAIN(TestDialogTemplates)
#include "test_dialog_templates.moc"
