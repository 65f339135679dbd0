/*
 * Compares the dialog templates and the string table with hand-written tables of what each window
 * must contain. kDialogs ties a dialog's number, as text, to the function that returns its
 * template and to one that builds its expected controls. The data slots put only that number, or
 * one expected control with it, into a row, and each test finds the template again through
 * DialogNamed. Controls are checked in both directions, expected against template and template
 * against expected, by turning both sides into the same line of text with Describe.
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

// Stands for a control without an id of its own. Many controls in a dialog may carry it, so it
// cannot serve for lookup and the uniqueness test passes over it.
constexpr int kNoId = ids::kNoId;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// One control as the window must have it.
struct Expected {
    int id;
    ControlKind kind;
    QByteArray text;
    Rect rect;
    // The defaults are asserted, not ignored: a template control with a style, picture or length
    // limit that its row here leaves out fails the comparison.
    unsigned style = kStyleNone;
    int resource = 0;
    int maxLength = 0;
};

// A drop-down list's items as its template carries them: one per line.
QByteArray Items(const QStringList& items) {
    // The newline stands between items only, so two items give one newline and none at the end.
    return items.join(QLatin1Char('\n')).toUtf8();
}

// The names decide equality as well as messages, since Matches compares descriptions: two kinds
// under one name would count as the same. A kind absent from the table falls back to its number
// and so stays distinct.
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
    return QStringLiteral("kind %1").arg(int(kind));
}

// Holds every property the control tests compare. One that is added to the templates but not to
// this text would go unchecked. Each arg call fills the lowest marker still open, so the calls
// must keep the order of the numbers; %10 is read as ten, not as %1 followed by a zero.
QString Describe(int id, ControlKind kind, const QByteArray& text, Rect r, unsigned style,
                 int resource, int maxLength) {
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

// A null text is written as <null>, because a QByteArray made from a null pointer is empty and
// would pass for a control whose text is "".
QString Describe(const ControlTemplate& c) {
    return Describe(c.id, c.kind, QByteArray(c.text ? c.text : "<null>"),
                    {c.x, c.y, c.width, c.height}, c.style, c.resource, c.maxLength);
}

// ---------------------------------------------------------------------------------------------
// Main window (dialog 102): the 22 display fields with their labels and unit labels.

struct DisplayField {
    int id;
    ControlKind kind;
    unsigned style;
    Rect field;
    const char* label;  // "" for none
    Rect labelRect;
    // Given per row because the first two fields differ from the rest: their labels have the ids
    // 1099 and 1098, and the second label is centred.
    int labelId;
    unsigned labelStyle;
    const char* unit;  // "" for none
    Rect unitRect;
};

// One row per field, as the fields stand on the screen.
// clang-format off
const DisplayField kDisplayFields[] = {
    {1096, K::kValueField, kCentred, {135, 42, 39, 16}, "一路交流状态", {81, 46, 50, 10}, 1099, kStyleNone, "", {}},
    {1095, K::kValueField, kCentred, {331, 41, 40, 15}, "二路交流状态", {277, 45, 50, 10}, 1098, kCentred, "", {}},
    {1000, K::kValueField, kCentred, {135, 64, 39, 16}, "一路A相电压", {87, 67, 45, 8}, kNoId, kStyleNone, "伏", {177, 67, 9, 8}},
    {1001, K::kValueField, kCentred, {135, 86, 39, 16}, "一路B相电压", {87, 91, 45, 8}, kNoId, kStyleNone, "伏", {177, 89, 9, 8}},
    {1003, K::kValueField, kCentred, {135, 108, 39, 16}, "一路C相电压", {87, 112, 45, 8}, kNoId, kStyleNone, "伏", {177, 111, 9, 8}},
    {1004, K::kValueField, kCentred, {331, 63, 39, 16}, "二路A相电压", {283, 66, 45, 8}, kNoId, kStyleNone, "伏", {375, 66, 9, 8}},
    {1005, K::kValueField, kCentred, {331, 85, 39, 16}, "二路B相电压", {283, 88, 45, 8}, kNoId, kStyleNone, "伏", {375, 88, 9, 8}},
    {1006, K::kValueField, kCentred, {331, 107, 39, 16}, "二路C相电压", {283, 112, 45, 8}, kNoId, kStyleNone, "伏", {375, 111, 9, 8}},
    {1010, K::kValueField, kCentred, {101, 155, 39, 16}, "合母电压", {61, 161, 33, 8}, kNoId, kStyleNone, "伏", {143, 161, 9, 8}},
    {1011, K::kValueField, kCentred, {101, 179, 39, 16}, "控母电压", {61, 183, 33, 8}, kNoId, kStyleNone, "伏", {143, 183, 9, 8}},
    {1012, K::kValueField, kCentred, {101, 201, 39, 16}, "电池电压", {61, 207, 33, 8}, kNoId, kStyleNone, "伏", {143, 207, 9, 8}},
    {1013, K::kValueField, kCentred, {196, 153, 39, 16}, "控母电流", {159, 159, 33, 8}, kNoId, kStyleNone, "安", {239, 159, 9, 8}},
    {1014, K::kValueField, kCentred, {196, 177, 39, 16}, "电池电流", {159, 181, 33, 8}, kNoId, kStyleNone, "安", {239, 181, 9, 8}},
    {1109, K::kEdit, kReadOnly | kBorder | kCentred, {196, 202, 40, 14}, "充电状态", {159, 206, 36, 9}, kNoId, kStyleNone, "", {}},
    {1015, K::kValueField, kCentred, {311, 155, 39, 16}, "合母电压", {271, 161, 33, 8}, kNoId, kStyleNone, "伏", {351, 160, 9, 8}},
    {1016, K::kValueField, kCentred, {311, 179, 39, 16}, "控母电压", {271, 183, 33, 8}, kNoId, kStyleNone, "伏", {351, 182, 9, 8}},
    {1017, K::kValueField, kCentred, {311, 201, 39, 16}, "电池电压", {271, 207, 33, 8}, kNoId, kStyleNone, "伏", {351, 206, 9, 8}},
    {1018, K::kValueField, kCentred, {409, 153, 39, 16}, "控母电流", {369, 159, 33, 8}, kNoId, kStyleNone, "安", {451, 159, 9, 8}},
    {1019, K::kValueField, kCentred, {409, 177, 39, 16}, "电池电流", {369, 181, 33, 8}, kNoId, kStyleNone, "安", {451, 181, 9, 8}},
    {1108, K::kEdit, kReadOnly | kBorder | kCentred | kAutoHorizontalScroll, {407, 204, 41, 14}, "充电状态", {369, 207, 33, 9}, kNoId, kStyleNone, "", {}},
    {1106, K::kMultiLineEdit, kReadOnly | kBorder | kVerticalScroll, {39, 244, 156, 80}, "", {}, kNoId, kStyleNone, "", {}},
    {1020, K::kValueField, kCentred, {306, 253, 39, 16}, "环境温度", {266, 258, 33, 8}, kNoId, kStyleNone, "度", {348, 257, 9, 8}},
};
// clang-format on

const Expected kMainOtherControls[] = {
    {kNoId, K::kGroupBox, "直流参数", {37, 135, 434, 94}, kTitleCentred},
    {kNoId, K::kGroupBox, "一段", {45, 142, 210, 83}},
    {kNoId, K::kGroupBox, "二段", {261, 142, 204, 83}},
    {kNoId, K::kGroupBox, "系统故障状态显示", {25, 232, 181, 101}},
    {kNoId, K::kPicture, "", {153, 2, 193, 32}, kStyleNone, 162},
    {1025, K::kSerialControl, "", {7, 48, 25, 25}},
    {1052, K::kPushButton, "第一组电池", {386, 247, 50, 14}},
    {1053, K::kPushButton, "第二组电池", {386, 269, 50, 14}},
    {1009, K::kPictureButton, "系统设置", {257, 294, 42, 28}, kStyleNone, 159},
    {1007, K::kPictureButton, "遥  控", {324, 293, 43, 29}, kStyleNone, 161},
    {1008, K::kPictureButton, "遥  调", {389, 293, 41, 29}, kStyleNone, 160},
};

// Unfolds each field into one to three controls. Field 1000 gives a value field, a label and a
// unit; 1106 has neither label nor unit and gives one. The 22 fields with 21 labels and 17 units
// make 60 controls, and the eleven others bring the window to 71.
std::vector<Expected> MainExpected() {
    std::vector<Expected> all;
    for (const DisplayField& f : kDisplayFields) {
        all.push_back({f.id, f.kind, "", f.field, f.style});
        if (*f.label) {
            all.push_back({f.labelId, K::kLabel, f.label, f.labelRect, f.labelStyle});
        }
        if (*f.unit) {
            all.push_back({kNoId, K::kLabel, f.unit, f.unitRect});
        }
    }
    // Appending at the end is fine, since the expected lists are matched by content; only tabOrder
    // checks a sequence.
    all.insert(all.end(), std::begin(kMainOtherControls), std::end(kMainOtherControls));
    return all;
}

// ---------------------------------------------------------------------------------------------
// The smaller dialogs.

const std::vector<Expected> kAboutExpected = {
    {kNoId, K::kPicture, "", {11, 17, 20, 20}, kStyleNone, 149},
    {kNoId, K::kLabel, "Lumacor 1.0 版", {40, 10, 119, 8}, kNoPrefix},
    {1, K::kDefaultPushButton, "确定", {178, 7, 50, 14}},
};

// Ids are unique only within a dialog: 1052 is the drop-down list for the cell count here and a
// push button in the main window. The address field 1028 is the one control in these tables with a
// length limit, three digits.
const std::vector<Expected> kSettingsExpected = {
    {1, K::kDefaultPushButton, "确定", {25, 75, 50, 14}},
    {2, K::kPushButton, "取消", {114, 75, 50, 14}},
    {1026, K::kDropDownList, Items({"1200", "2400", "4800", "9600"}), {14, 61, 40, 54}},
    {kNoId, K::kLabel, "通讯地址", {14, 10, 33, 8}},
    {kNoId, K::kLabel, "通讯速率", {15, 50, 33, 8}},
    {1028, K::kEdit, "", {14, 23, 40, 12}, kBorder | kCentred | kDigitsOnly, 0, 3},
    {kNoId, K::kLabel, "交流供电", {82, 10, 33, 8}},
    {1050, K::kDropDownList, Items({"空路", "第一路", "第二路", "双路"}), {80, 23, 40, 30}},
    {kNoId, K::kLabel, "电池组数", {82, 50, 33, 8}},
    {1051, K::kDropDownList, Items({"一", "二"}), {80, 61, 40, 30}},
    {kNoId, K::kLabel, "电池节数", {148, 10, 33, 8}},
    {1052, K::kDropDownList, Items({"17节", "18节", "19节"}), {148, 23, 40, 30}},
};

// The three unit labels have the same kind and text and differ only in their y of 17, 38 and 59,
// which is why controls without an id are looked up by position too.
const std::vector<Expected> kSetpointExpected = {
    {1, K::kDefaultPushButton, "退出", {110, 78, 50, 14}},
    {1035, K::kPushButton, "刷新", {28, 78, 50, 14}},
    {kNoId, K::kLabel, "控母输出电压", {32, 17, 49, 8}},
    {kNoId, K::kLabel, "均充电压", {48, 38, 33, 8}},
    {kNoId, K::kLabel, "浮充电压", {48, 59, 33, 8}},
    {1039, K::kEdit, "", {84, 13, 40, 12}, kBorder | kCentred | kDigitsOnly},
    {1040, K::kEdit, "", {84, 34, 40, 12}, kBorder | kCentred | kDigitsOnly},
    {1041, K::kEdit, "", {84, 55, 40, 12}, kBorder | kCentred | kDigitsOnly},
    {1034, K::kSerialControl, "", {7, 7, 19, 19}},
    {kNoId, K::kLabel, "伏", {127, 17, 9, 8}},
    {kNoId, K::kLabel, "伏", {127, 38, 9, 8}},
    {kNoId, K::kLabel, "伏", {127, 59, 9, 8}},
};

// The two group boxes have neither id nor text, so their y of 7 and 38 tells them apart. Each
// carries kGroupStart and encloses one pair of radio buttons: 1048 with 1049, and 1050 with 1051.
const std::vector<Expected> kRemoteControlExpected = {
    {1034, K::kSerialControl, "", {7, 7, 19, 19}},
    {kNoId, K::kLabel, "电池:", {25, 18, 19, 8}},
    {1046, K::kDropDownList, Items({"一组电池", "二组电池"}), {47, 16, 48, 30}},
    {kNoId, K::kLabel, "模块:", {25, 48, 19, 8}},
    {1047,
     K::kDropDownList,
     Items({"模块1", "模块2", "模块3", "模块4", "模块5", "模块6", "模块7", "模块8", "模块9",
            "模块10", "模块11", "模块12", "模块13", "模块14", "模块15"}),
     {47, 46, 48, 46}},
    {1035, K::kPushButton, "刷新", {27, 78, 50, 14}},
    {1, K::kDefaultPushButton, "退出", {114, 78, 50, 14}},
    {kNoId, K::kGroupBox, "", {106, 7, 44, 32}, kGroupStart},
    {1048, K::kRadioButton, "浮充", {113, 16, 32, 10}},
    {1049, K::kRadioButton, "均充", {113, 26, 32, 10}},
    {kNoId, K::kGroupBox, "", {106, 38, 44, 32}, kGroupStart},
    {1050, K::kRadioButton, "开机", {113, 47, 32, 10}},
    {1051, K::kRadioButton, "关机", {113, 57, 32, 10}},
};

// ---------------------------------------------------------------------------------------------
// Battery windows (dialogs 144 and 146): three columns of cells 1-7, 8-14 and 15-19, rows
// 15 units apart, labels and units 2 units below the top of their value field.

struct BatteryWindow {
    // One less than the id of the first cell's value field, as cells count from 1: a base of 1054
    // gives ids 1055 to 1073.
    int valueIdBase;
    Rect exit;
    // Indexed by column. The third column starts one unit lower than the others in both windows,
    // so top cannot be a single number.
    int labelX[3], valueX[3], unitX[3], top[3];
};

const BatteryWindow kBattery1 = {1054,           {215, 135, 50, 14}, {18, 109, 201},
                                 {54, 145, 238}, {86, 177, 270},     {14, 14, 15}};
const BatteryWindow kBattery2 = {1074,           {209, 127, 50, 14}, {15, 106, 198},
                                 {51, 142, 235}, {84, 175, 268},     {18, 18, 19}};

std::vector<Expected> BatteryExpected(const BatteryWindow& w) {
    // The empty rectangle of the serial control is a requirement like the others: position and
    // size must all be 0 in the template.
    std::vector<Expected> all = {
        {1, K::kDefaultPushButton, "退出", w.exit},
        {1034, K::kSerialControl, "", {}},
    };
    for (int cell = 1; cell <= 19; ++cell) {
        // Seven cells fill a column before the next begins. In the first window cell 9 falls in
        // column 1, row 1, at y = 14 + 15 = 29; cell 19 falls in column 2, row 4, at y = 15 + 60 =
        // 75.
        const int column = (cell - 1) / 7;
        const int y = w.top[column] + 15 * ((cell - 1) % 7);
        all.push_back({kNoId,
                       K::kLabel,
                       QString::asprintf("%02d节电压", cell).toUtf8(),
                       {w.labelX[column], y + 2, 34, 8}});
        all.push_back(
            {w.valueIdBase + cell, K::kValueField, "", {w.valueX[column], y, 30, 11}, kCentred});
        all.push_back({kNoId, K::kLabel, "伏", {w.unitX[column], y + 2, 9, 8}});
    }
    return all;
}

// ---------------------------------------------------------------------------------------------

struct Dialog {
    const char* name;
    // Returns a reference, not a copy, because dialogFrames compares the template's address with
    // the one FindDialogTemplate gives.
    std::function<const DialogTemplate&()> get;
    // Builds a fresh list on each call, so the caller owns what it gets and the two battery
    // windows can share BatteryExpected with different measures.
    std::function<std::vector<Expected>()> expected;
};

const Dialog kDialogs[] = {
    {"100", AboutDialogTemplate, [] { return kAboutExpected; }},
    {"102", MainDialogTemplate, MainExpected},
    {"132", SettingsDialogTemplate, [] { return kSettingsExpected; }},
    {"137", SetpointDialogTemplate, [] { return kSetpointExpected; }},
    {"141", RemoteControlDialogTemplate, [] { return kRemoteControlExpected; }},
    {"144", Battery1DialogTemplate, [] { return BatteryExpected(kBattery1); }},
    {"146", Battery2DialogTemplate, [] { return BatteryExpected(kBattery2); }},
};

// The names come from this file's own rows, so an unknown one is a mistake in a data slot. It
// stops the whole run through qFatal, as there is no template to hand back.
const Dialog& DialogNamed(const QString& name) {
    for (const Dialog& d : kDialogs) {
        if (name == QLatin1String(d.name)) {
            return d;
        }
    }
    qFatal("no dialog %s", qPrintable(name));
    return kDialogs[0];
}

// Equality of the full descriptions, so two controls match only if kind, id, text, rectangle,
// style, picture and length limit all agree.
bool Matches(const ControlTemplate& c, const Expected& e) {
    return Describe(c) == Describe(e);
}

// Decides which controls tabOrder looks at. Read-only edits count, which is why 1106, 1108 and
// 1109 appear in the main window's order. Any kind not named here is left out, so a new one that
// can take the focus has to be added.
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

void AddRowPerDialog() {
    QTest::addColumn<QString>("dialog");
    for (const Dialog& d : kDialogs) {
        QTest::newRow(d.name) << QString::fromLatin1(d.name);
    }
}

}  // namespace

// Lets Qt Test carry an Expected in a data column, which it stores by metatype. The macro
// specialises a Qt template and therefore has to stand outside the namespace, after the full
// definition of the type.
Q_DECLARE_METATYPE(Expected)

class TestDialogTemplates : public QObject {
    Q_OBJECT

  private slots:
    void dialogFrames_data();
    void dialogFrames();
    void unknownDialogNumbers();
    void controls_data();
    void controls();
    void noUnexpectedControls_data() { AddRowPerDialog(); }
    void noUnexpectedControls();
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
    // Values must be streamed in the order and with the types of the columns above; Qt Test stops
    // on a mismatch. The name serves both as the row's title and as the key for DialogNamed.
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
    const DialogTemplate& t = DialogNamed(dialog).get();
    QCOMPARE(t.id, id);
    QCOMPARE(QString::fromUtf8(t.caption), caption);
    QCOMPARE(t.width, width);
    QCOMPARE(t.height, height);
    QCOMPARE(QString::fromUtf8(t.fontFace), font);
    QCOMPARE(t.fontPoints, points);
    QCOMPARE(t.style, style);
    // Compares addresses: the lookup by number must return the very object the getter returns, not
    // an equal copy.
    QCOMPARE(FindDialogTemplate(id), &t);
}

void TestDialogTemplates::unknownDialogNumbers() {
    // These include neighbours of real dialogs, such as 145 between 144 and 146, and numbers used
    // by other resources: 101 is a string, 149 and 162 are pictures. A number from another kind of
    // resource must not find a dialog.
    for (const int id : {0, 101, 103, 145, 149, 162, -1}) {
        QVERIFY2(FindDialogTemplate(id) == nullptr, qPrintable(QString::number(id)));
    }
}

void TestDialogTemplates::controls_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<Expected>("expected");
    for (const Dialog& d : kDialogs) {
        for (const Expected& e : d.expected()) {
            // An id is enough to tell rows apart, as in "132 edit 1028". Without one, text and
            // position go into the title, or the three equal unit labels of dialog 137 would all
            // be called the same.
            const QString name =
                e.id != kNoId
                    ? QStringLiteral("%1 %2 %3").arg(d.name).arg(KindName(e.kind)).arg(e.id)
                    : QStringLiteral("%1 %2 \"%3\" at %4,%5")
                          .arg(d.name, KindName(e.kind), QString::fromUtf8(e.text))
                          .arg(e.rect.x)
                          .arg(e.rect.y);
            QTest::newRow(name.toUtf8().constData()) << QString::fromLatin1(d.name) << e;
        }
    }
}

// Controls with an id are found by it; the others by kind, text and position, then every
// property must be as the window is drawn.
void TestDialogTemplates::controls() {
    QFETCH(QString, dialog);
    QFETCH(Expected, expected);
    const DialogTemplate& t = DialogNamed(dialog).get();
    const ControlTemplate* found = nullptr;
    for (const ControlTemplate& c : t.controls) {
        // A control expected without an id must have none in the template either, so one that has
        // gained an id is reported as missing. The test for a null text comes before the
        // comparison that reads it.
        const bool same = expected.id != kNoId
                              ? c.id == expected.id
                              : c.id == kNoId && c.kind == expected.kind && c.text &&
                                    expected.text == c.text && c.x == expected.rect.x &&
                                    c.y == expected.rect.y;
        if (same) {
            // The search goes on after a hit so that a second control answering to the same id or
            // position fails here instead of being passed over.
            QVERIFY2(!found, "found twice");
            found = &c;
        }
    }
    QVERIFY2(found, qPrintable(QStringLiteral("missing: ") + Describe(expected)));
    QCOMPARE(Describe(*found), Describe(expected));
}

void TestDialogTemplates::noUnexpectedControls() {
    QFETCH(QString, dialog);
    const Dialog& d = DialogNamed(dialog);
    std::vector<Expected> expected = d.expected();
    std::vector<bool> used(expected.size(), false);
    QStringList unexpected;
    for (const ControlTemplate& c : d.get().controls) {
        QVERIFY2(c.text != nullptr, qPrintable(QStringLiteral("null text, id %1").arg(c.id)));
        bool matched = false;
        // Each expected entry can be used up once, so a control that stands twice in the template
        // leaves its second copy unexpected. Taking the first free match is enough, because
        // entries that match the same control are identical and interchangeable.
        for (std::size_t i = 0; i < expected.size() && !matched; ++i) {
            if (!used[i] && Matches(c, expected[i])) {
                used[i] = matched = true;
            }
        }
        if (!matched) {
            unexpected << Describe(c);
        }
    }
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(QStringLiteral("; "))));
    // Turns the check round: an entry left unused is a control the template lacks.
    QVERIFY(std::all_of(used.begin(), used.end(), [](bool u) { return u; }));
}

void TestDialogTemplates::tabOrder_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QList<int>>("order");
    QTest::newRow("100") << "100" << QList<int>{1};
    // This order is not the one in the expected tables, where 1009 stands before 1007 and 1008.
    // The order of controls in a template is therefore fixed by these rows alone.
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
    QList<int> focusable;
    // Collects ids in template order, so moving a label or a frame changes nothing here, while
    // swapping two buttons does.
    for (const ControlTemplate& c : DialogNamed(dialog).get().controls) {
        if (TakesFocus(c.kind)) {
            focusable << c.id;
        }
    }
    QCOMPARE(focusable, order);
}

void TestDialogTemplates::idsUniqueWithinDialog() {
    QFETCH(QString, dialog);
    QSet<int> seen;
    for (const ControlTemplate& c : DialogNamed(dialog).get().controls) {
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
    const DialogTemplate& t = DialogNamed(dialog).get();
    for (const ControlTemplate& c : t.controls) {
        // List 1026 in dialog 132 needs the exception: it starts at 61 and is 54 high, which
        // reaches 115 in a dialog 96 high. Its sides and top are still checked.
        const bool fitsDown = c.kind == K::kDropDownList || c.y + c.height <= t.height;
        QVERIFY2(c.x >= 0 && c.y >= 0 && c.x + c.width <= t.width && fitsDown,
                 qPrintable(Describe(c)));
    }
}

void TestDialogTemplates::aboutMenuString() {
    // The menu text has a space before the name, unlike the caption of dialog 100, so neither can
    // stand in for the other.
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
        QCOMPARE(QByteArray(text), QByteArray(ResourceString(id)));
        hasAbout = hasAbout || id == 101;
    }
    // An empty table would pass the loop without one comparison; asking for entry 101 prevents
    // that.
    QVERIFY(hasAbout);
}

void TestDialogTemplates::unknownStringIsEmpty() {
    for (const int id : {0, 100, 102, 149}) {
        const char* text = ResourceString(id);
        // Checked separately because the next comparison cannot tell the two apart: a QByteArray
        // made from null equals an empty one. Callers get an empty string for an unknown number,
        // never a null pointer.
        QVERIFY(text != nullptr);
        QCOMPARE(QByteArray(text), QByteArray());
    }
}

// The templates and strings are plain data, so the tests run without a GUI application. The moc
// include after it is needed because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestDialogTemplates)
#include "test_dialog_templates.moc"
