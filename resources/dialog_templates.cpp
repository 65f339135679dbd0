/*
 * Holds the layout of each window as constexpr tables. Small builder functions turn one line of
 * arguments into one ControlTemplate, arrays of these list a window's controls in order, and a
 * DialogTemplate joins such an array with caption, size, font and style. The two battery windows
 * are the exception: BatteryLayout computes their arrays from a few column positions. Callers
 * reach a template through its own accessor, or by number through FindDialogTemplate, which
 * searches kAllDialogs.
 */
#include "resources/dialog_templates.h"

#include <array>
#include <cstddef>

#include "resources/resource_ids.h"

namespace lumacor {
namespace {

using platform::ControlKind;
using platform::ControlTemplate;
using platform::DialogTemplate;
namespace style = platform;  // the style bits are plain enumerators of the platform namespace

// The About box and the main window use this face at 9 points; the other five dialogs use
// kSystemFont at 10.
constexpr const char* kSongTi = "宋体";
constexpr const char* kSystemFont = "System";

// Small builders so that each control reads as one line of a dialog script.
constexpr ControlTemplate Label(const char* text, int x, int y, int w, int h,
                                unsigned styles = style::kStyleNone, int id = ids::kNoId) {
    // Only the two AC state captions of the main window pass an id. The other labels share kNoId,
    // so an id cannot tell them apart.
    return {id, ControlKind::kLabel, text, x, y, w, h, styles};
}

constexpr ControlTemplate Value(int id, int x, int y, int w, int h) {
    // The field starts empty, so its id is the only thing that distinguishes it from its
    // neighbours.
    return {id, ControlKind::kValueField, "", x, y, w, h, style::kCentred};
}

constexpr ControlTemplate Frame(const char* text, int x, int y, int w, int h,
                                unsigned styles = style::kStyleNone) {
    // A frame has no id. It can still matter beyond its looks: with kGroupStart it opens the group
    // for the radio buttons listed after it.
    return {ids::kNoId, ControlKind::kGroupBox, text, x, y, w, h, styles};
}

constexpr ControlTemplate Button(int id, const char* text, int x, int y, int w, int h) {
    // Members not listed here, such as styles and picture, take the defaults of ControlTemplate.
    return {id, ControlKind::kPushButton, text, x, y, w, h};
}

constexpr ControlTemplate DefaultButton(int id, const char* text, int x, int y, int w, int h) {
    // Differs from Button only in its kind. Every dialog here except the main window has exactly
    // one, and it carries kOk.
    return {id, ControlKind::kDefaultPushButton, text, x, y, w, h};
}

constexpr ControlTemplate PictureButton(int id, const char* text, int picture, int x, int y, int w,
                                        int h) {
    // The picture number comes before the coordinates in the parameters but last in the template.
    // All of them are plain integers, so arguments in the wrong order still compile.
    return {id, ControlKind::kPictureButton, text, x, y, w, h, style::kStyleNone, picture};
}

constexpr ControlTemplate Picture(int picture, int x, int y, int w, int h) {
    // The picture is chosen by its resource number; the control itself has no id and no text.
    return {ids::kNoId, ControlKind::kPicture, "", x, y, w, h, style::kStyleNone, picture};
}

constexpr ControlTemplate Edit(int id, int x, int y, int w, int h, unsigned styles,
                               int maxLength = 0) {
    // The 0 before maxLength fills the picture member, which an edit field does not use. Only the
    // address field passes a length, 3.
    return {id, ControlKind::kEdit, "", x, y, w, h, styles, 0, maxLength};
}

// The list's items travel with the template, one per line, as a dialog resource keeps them;
// the list holds them in this order when its window opens.
constexpr ControlTemplate DropDownList(int id, const char* items, int x, int y, int w, int h) {
    // The items occupy the text member that other controls use for their caption. An item's index
    // follows from its line: in the baud list 1200 is item 0 and 9600 is item 3, so reordering the
    // lines changes what an index means.
    return {id, ControlKind::kDropDownList, items, x, y, w, h};
}

constexpr ControlTemplate Radio(int id, const char* text, int x, int y, int w, int h) {
    // A radio button does not say which group it belongs to; that follows from its place after a
    // frame with kGroupStart. Moving one in the table can therefore move it to another group.
    return {id, ControlKind::kRadioButton, text, x, y, w, h};
}

constexpr ControlTemplate SerialControl(int id, int x, int y, int w, int h) {
    // It takes a place in the control order like the others, even where its area is empty, as in
    // the battery windows.
    return {id, ControlKind::kSerialControl, "", x, y, w, h};
}

constexpr const char* kVolts = "伏";
constexpr const char* kAmperes = "安";
// Shared by the address field of the settings and the three set-point fields, so a change here
// reaches both dialogs.
constexpr unsigned kNumberEdit = style::kBorder | style::kCentred | style::kDigitsOnly;

// ---------------------------------------------------------------------------------------------
// Dialog 100: About box.

constexpr ControlTemplate kAboutControls[] = {
    Picture(ids::kProgramIcon, 11, 17, 20, 20),
    Label("Lumacor 1.0 版", 40, 10, 119, 8, style::kNoPrefix),
    DefaultButton(ids::kOk, "确定", 178, 7, 50, 14),
};

// ---------------------------------------------------------------------------------------------
// Dialog 102: main window. The buttons come first so that the focus starts on "遥  控" and
// travels over the buttons before it reaches the read-only boxes.

constexpr ControlTemplate kMainControls[] = {
    PictureButton(ids::kRemoteControlButton, "遥  控", ids::kRemoteControlPicture, 324, 293, 43,
                  29),
    PictureButton(ids::kSetpointButton, "遥  调", ids::kSetpointPicture, 389, 293, 41, 29),
    PictureButton(ids::kSettingsButton, "系统设置", ids::kSettingsPicture, 257, 294, 42, 28),
    Button(ids::kBattery1Button, "第一组电池", 386, 247, 50, 14),
    Button(ids::kBattery2Button, "第二组电池", 386, 269, 50, 14),

    // Lower left: the alarm list.
    Frame("系统故障状态显示", 25, 232, 181, 101),
    {ids::kAlarmList, ControlKind::kMultiLineEdit, "", 39, 244, 156, 80,
     style::kReadOnly | style::kBorder | style::kVerticalScroll},

    // DC area, section 1.
    Frame("直流参数", 37, 135, 434, 94, style::kTitleCentred),
    Frame("一段", 45, 142, 210, 83),
    Label("合母电压", 61, 161, 33, 8),
    Value(ids::kSection1ClosingBusVoltage, 101, 155, 39, 16),
    Label(kVolts, 143, 161, 9, 8),
    Label("控母电压", 61, 183, 33, 8),
    Value(ids::kSection1ControlBusVoltage, 101, 179, 39, 16),
    Label(kVolts, 143, 183, 9, 8),
    Label("电池电压", 61, 207, 33, 8),
    Value(ids::kSection1BatteryVoltage, 101, 201, 39, 16),
    Label(kVolts, 143, 207, 9, 8),
    Label("控母电流", 159, 159, 33, 8),
    Value(ids::kSection1ControlBusCurrent, 196, 153, 39, 16),
    Label(kAmperes, 239, 159, 9, 8),
    Label("电池电流", 159, 181, 33, 8),
    Value(ids::kSection1BatteryCurrent, 196, 177, 39, 16),
    Label(kAmperes, 239, 181, 9, 8),
    Label("充电状态", 159, 206, 36, 9),
    Edit(ids::kSection1ChargeState, 196, 202, 40, 14,
         style::kReadOnly | style::kBorder | style::kCentred),

    // DC area, section 2.
    Frame("二段", 261, 142, 204, 83),
    Label("合母电压", 271, 161, 33, 8),
    Value(ids::kSection2ClosingBusVoltage, 311, 155, 39, 16),
    Label(kVolts, 351, 160, 9, 8),
    Label("控母电压", 271, 183, 33, 8),
    Value(ids::kSection2ControlBusVoltage, 311, 179, 39, 16),
    Label(kVolts, 351, 182, 9, 8),
    Label("电池电压", 271, 207, 33, 8),
    Value(ids::kSection2BatteryVoltage, 311, 201, 39, 16),
    Label(kVolts, 351, 206, 9, 8),
    Label("控母电流", 369, 159, 33, 8),
    Value(ids::kSection2ControlBusCurrent, 409, 153, 39, 16),
    Label(kAmperes, 451, 159, 9, 8),
    Label("电池电流", 369, 181, 33, 8),
    Value(ids::kSection2BatteryCurrent, 409, 177, 39, 16),
    Label(kAmperes, 451, 181, 9, 8),
    Label("充电状态", 369, 207, 33, 9),
    Edit(ids::kSection2ChargeState, 407, 204, 41, 14,
         style::kReadOnly | style::kBorder | style::kCentred | style::kAutoHorizontalScroll),

    // AC area at the top, without a frame.
    Label("一路交流状态", 81, 46, 50, 10, style::kStyleNone, ids::kAcLine1StateLabel),
    Value(ids::kAcLine1State, 135, 42, 39, 16),
    Label("二路交流状态", 277, 45, 50, 10, style::kCentred, ids::kAcLine2StateLabel),
    Value(ids::kAcLine2State, 331, 41, 40, 15),
    Label("一路A相电压", 87, 67, 45, 8),
    Value(ids::kLine1PhaseA, 135, 64, 39, 16),
    Label(kVolts, 177, 67, 9, 8),
    Label("一路B相电压", 87, 91, 45, 8),
    Value(ids::kLine1PhaseB, 135, 86, 39, 16),
    Label(kVolts, 177, 89, 9, 8),
    Label("一路C相电压", 87, 112, 45, 8),
    Value(ids::kLine1PhaseC, 135, 108, 39, 16),
    Label(kVolts, 177, 111, 9, 8),
    Label("二路A相电压", 283, 66, 45, 8),
    Value(ids::kLine2PhaseA, 331, 63, 39, 16),
    Label(kVolts, 375, 66, 9, 8),
    Label("二路B相电压", 283, 88, 45, 8),
    Value(ids::kLine2PhaseB, 331, 85, 39, 16),
    Label(kVolts, 375, 88, 9, 8),
    Label("二路C相电压", 283, 112, 45, 8),
    Value(ids::kLine2PhaseC, 331, 107, 39, 16),
    Label(kVolts, 375, 111, 9, 8),

    // Lower right: ambient temperature.
    Label("环境温度", 266, 258, 33, 8),
    Value(ids::kAmbientTemperature, 306, 253, 39, 16),
    Label("度", 348, 257, 9, 8),

    Picture(ids::kBannerPicture, 153, 2, 193, 32),
    SerialControl(ids::kMainSerialControl, 7, 48, 25, 25),
};

// ---------------------------------------------------------------------------------------------
// Dialog 132: settings.

constexpr ControlTemplate kSettingsControls[] = {
    DefaultButton(ids::kOk, "确定", 25, 75, 50, 14),
    Button(ids::kCancel, "取消", 114, 75, 50, 14),
    DropDownList(ids::kBaudList, "1200\n2400\n4800\n9600", 14, 61, 40, 54),
    Label("通讯地址", 14, 10, 33, 8),
    Label("通讯速率", 15, 50, 33, 8),
    Edit(ids::kAddressEdit, 14, 23, 40, 12, kNumberEdit, 3),
    Label("交流供电", 82, 10, 33, 8),
    DropDownList(ids::kAcSupplyList, "空路\n第一路\n第二路\n双路", 80, 23, 40, 30),
    Label("电池组数", 82, 50, 33, 8),
    DropDownList(ids::kBatteryGroupList, "一\n二", 80, 61, 40, 30),
    Label("电池节数", 148, 10, 33, 8),
    DropDownList(ids::kCellCountList, "17节\n18节\n19节", 148, 23, 40, 30),
};

// ---------------------------------------------------------------------------------------------
// Dialog 137: set points.

constexpr ControlTemplate kSetpointControls[] = {
    DefaultButton(ids::kOk, "退出", 110, 78, 50, 14),
    Button(ids::kRefreshButton, "刷新", 28, 78, 50, 14),
    Label("控母输出电压", 32, 17, 49, 8),
    Label("均充电压", 48, 38, 33, 8),
    Label("浮充电压", 48, 59, 33, 8),
    Edit(ids::kControlBusVoltageEdit, 84, 13, 40, 12, kNumberEdit),
    Edit(ids::kEqualiseVoltageEdit, 84, 34, 40, 12, kNumberEdit),
    Edit(ids::kFloatVoltageEdit, 84, 55, 40, 12, kNumberEdit),
    SerialControl(ids::kSubWindowSerialControl, 7, 7, 19, 19),
    Label(kVolts, 127, 17, 9, 8),
    Label(kVolts, 127, 38, 9, 8),
    Label(kVolts, 127, 59, 9, 8),
};

// ---------------------------------------------------------------------------------------------
// Dialog 141: remote control. Each untitled frame opens the radio group of the pair below it.

constexpr ControlTemplate kRemoteControlControls[] = {
    SerialControl(ids::kSubWindowSerialControl, 7, 7, 19, 19),
    Label("电池:", 25, 18, 19, 8),
    DropDownList(ids::kBatteryList, "一组电池\n二组电池", 47, 16, 48, 30),
    Label("模块:", 25, 48, 19, 8),
    DropDownList(ids::kModuleList,
                 "模块1\n模块2\n模块3\n模块4\n模块5\n模块6\n模块7\n模块8\n"
                 "模块9\n模块10\n模块11\n模块12\n模块13\n模块14\n模块15",
                 47, 46, 48, 46),
    Button(ids::kRefreshButton, "刷新", 27, 78, 50, 14),
    DefaultButton(ids::kOk, "退出", 114, 78, 50, 14),
    Frame("", 106, 7, 44, 32, style::kGroupStart),
    Radio(ids::kFloatRadio, "浮充", 113, 16, 32, 10),
    Radio(ids::kEqualiseRadio, "均充", 113, 26, 32, 10),
    Frame("", 106, 38, 44, 32, style::kGroupStart),
    Radio(ids::kSwitchOnRadio, "开机", 113, 47, 32, 10),
    Radio(ids::kSwitchOffRadio, "关机", 113, 57, 32, 10),
};

// ---------------------------------------------------------------------------------------------
// Dialogs 144 and 146: cell voltages of battery group 1 and 2. The 19 rows are laid out from
// the columns' left edges and the top of each column's first value field.

constexpr int kCellCount = 19;
// A value field is 11 units high, so a pitch of 15 leaves 4 units between rows.
constexpr int kRowPitch = 15;
constexpr int kLabelDrop = 2;  // a label sits this far below the top of its value field

// Indexed with cell - 1. A list shorter than kCellCount would still compile and leave null
// pointers at its end, so both must change together.
constexpr std::array<const char*, kCellCount> kCellLabels = {
    "01节电压", "02节电压", "03节电压", "04节电压", "05节电压", "06节电压", "07节电压",
    "08节电压", "09节电压", "10节电压", "11节电压", "12节电压", "13节电压", "14节电压",
    "15节电压", "16节电压", "17节电压", "18节电压", "19节电压",
};

// No length is stored: a column runs until the next one's firstCell. With 1, 8 and 15 the columns
// hold 7, 7 and 5 of the 19 cells.
struct CellColumn {
    int firstCell;  // 1-based number of the column's top cell
    int labelX, valueX, unitX;
    int top;  // top of the column's first value field
};

using CellColumns = std::array<CellColumn, 3>;

// The entries must stay in ascending order of firstCell, because ColumnOf tests them from the last
// to the first.
constexpr CellColumns kBattery1Columns = {{
    {1, 18, 54, 86, 14},
    {8, 109, 145, 177, 14},
    {15, 201, 238, 270, 15},
}};

// The cells are split as for group 1, only the positions differ. In both windows the third column
// starts one unit lower, which is why `top` belongs to the column and not to the window.
constexpr CellColumns kBattery2Columns = {{
    {1, 15, 51, 84, 18},
    {8, 106, 142, 175, 18},
    {15, 198, 235, 268, 19},
}};

// Exit button, then label, value field and unit of every cell, then the serial control.
constexpr std::size_t kBatteryControlCount = 1 + 3 * kCellCount + 1;
using BatteryControls = std::array<ControlTemplate, kBatteryControlCount>;

// Testing the highest start first makes one comparison per column enough: cell 14 fails against 15
// and passes against 8, so it lands in the second column. Anything below 8 falls to the first
// column unchecked. The result refers into `columns` and lives only as long as that does.
constexpr const CellColumn& ColumnOf(const CellColumns& columns, int cell) {
    return cell >= columns[2].firstCell   ? columns[2]
           : cell >= columns[1].firstCell ? columns[1]
                                          : columns[0];
}

// `next` has to end exactly at kBatteryControlCount, which is 1 + 3 * 19 + 1 = 59. As the arrays
// are built at compile time, one control too many stops the build, while one too few leaves an
// empty entry at the end unnoticed. Adding a control per cell means changing the count as well.
constexpr BatteryControls BatteryLayout(const CellColumns& columns, int cellIdBase, int exitX,
                                        int exitY) {
    BatteryControls controls{};
    std::size_t next = 0;
    // The button goes first because template order is also focus order.
    controls[next++] = DefaultButton(ids::kOk, "退出", exitX, exitY, 50, 14);
    for (int cell = 1; cell <= kCellCount; ++cell) {
        const CellColumn& column = ColumnOf(columns, cell);
        // Rows count from the column's own top cell. For cell 10 of group 1 the column starts at
        // cell 8 with top 14, so the field sits at 14 + 15 * 2 = 44 and its texts at 46.
        const int valueY = column.top + kRowPitch * (cell - column.firstCell);
        const int textY = valueY + kLabelDrop;
        controls[next++] = Label(kCellLabels[cell - 1], column.labelX, textY, 34, 8);
        // Cells count from 1, so the base id itself is not used: group 1 takes 1055 to 1073 and
        // group 2 takes 1075 to 1093, without overlap.
        controls[next++] = Value(cellIdBase + cell, column.valueX, valueY, 30, 11);
        controls[next++] = Label(kVolts, column.unitX, textY, 9, 8);
    }
    // The serial control has no appearance in these windows, so it gets no area.
    controls[next++] = SerialControl(ids::kSubWindowSerialControl, 0, 0, 0, 0);
    return controls;
}

// The exit button has to clear the longest column. Cell 7 starts at 14 + 15 * 6 = 104 and ends at
// 115, above the button at 135; in group 2 it ends at 119, above 127.
constexpr BatteryControls kBattery1Controls =
    BatteryLayout(kBattery1Columns, ids::kBattery1CellBase, 215, 135);
constexpr BatteryControls kBattery2Controls =
    BatteryLayout(kBattery2Columns, ids::kBattery2CellBase, 209, 127);

// ---------------------------------------------------------------------------------------------

// Frames of the dialogs: caption, size in dialog units, font and caption-bar options.
constexpr DialogTemplate kAbout{
    .id = ids::kAboutDialog,
    .caption = "关于Lumacor",
    .width = 235,
    .height = 55,
    .fontFace = kSongTi,
    .fontPoints = 9,
    .style = platform::kSystemMenu,
    .controls = kAboutControls,
};
// The only template with a task bar style, and the only one that combines it with the system menu
// and the close box.
constexpr DialogTemplate kMain{
    .id = ids::kMainDialog,
    .caption = "Lumacor",
    .width = 485,
    .height = 347,
    .fontFace = kSongTi,
    .fontPoints = 9,
    .style = platform::kSystemMenu | platform::kCloseBox | platform::kTaskBar,
    .controls = kMainControls,
};
// The baud list's rectangle runs from 61 to 115, past this height of 96 and across the OK button,
// so the window's size cannot be derived from its controls' rectangles.
constexpr DialogTemplate kSettings{
    .id = ids::kSettingsDialog,
    .caption = "系统设置",
    .width = 200,
    .height = 96,
    .fontFace = kSystemFont,
    .fontPoints = 10,
    .style = platform::kDialogNone,
    .controls = kSettingsControls,
};
constexpr DialogTemplate kSetpoint{
    .id = ids::kSetpointDialog,
    .caption = "遥调参数",
    .width = 187,
    .height = 99,
    .fontFace = kSystemFont,
    .fontPoints = 10,
    .style = platform::kDialogNone,
    .controls = kSetpointControls,
};
constexpr DialogTemplate kRemoteControl{
    .id = ids::kRemoteControlDialog,
    .caption = "遥控参数",
    .width = 187,
    .height = 99,
    .fontFace = kSystemFont,
    .fontPoints = 10,
    .style = platform::kDialogNone,
    .controls = kRemoteControlControls,
};
// Width and height are set by hand and not checked against BatteryLayout. The last unit label ends
// at 270 + 9 = 279 and the exit button at 135 + 14 = 149, both inside 294 by 156.
constexpr DialogTemplate kBattery1{
    .id = ids::kBattery1Dialog,
    .caption = "第一组电池单体电压",
    .width = 294,
    .height = 156,
    .fontFace = kSystemFont,
    .fontPoints = 10,
    .style = platform::kDialogNone,
    .controls = kBattery1Controls,
};
// Here the last unit label ends at 277 and the exit button at 141, inside 284 by 148.
constexpr DialogTemplate kBattery2{
    .id = ids::kBattery2Dialog,
    .caption = "第二组电池单体电压",
    .width = 284,
    .height = 148,
    .fontFace = kSystemFont,
    .fontPoints = 10,
    .style = platform::kCloseBox,
    .controls = kBattery2Controls,
};

// Read only by FindDialogTemplate. A new dialog has to be added here too; otherwise its accessor
// works but a search by number returns nullptr.
constexpr const DialogTemplate* kAllDialogs[] = {
    &kAbout, &kMain, &kSettings, &kSetpoint, &kRemoteControl, &kBattery1, &kBattery2,
};

}  // namespace

// The templates are constants fixed at compile time, so these accessors can be called even while
// other static objects are still being constructed.
const platform::DialogTemplate& AboutDialogTemplate() {
    return kAbout;
}
const platform::DialogTemplate& MainDialogTemplate() {
    return kMain;
}
const platform::DialogTemplate& SettingsDialogTemplate() {
    return kSettings;
}
const platform::DialogTemplate& SetpointDialogTemplate() {
    return kSetpoint;
}
const platform::DialogTemplate& RemoteControlDialogTemplate() {
    return kRemoteControl;
}
const platform::DialogTemplate& Battery1DialogTemplate() {
    return kBattery1;
}
const platform::DialogTemplate& Battery2DialogTemplate() {
    return kBattery2;
}

const platform::DialogTemplate* FindDialogTemplate(int id) {
    // The first match wins, so a dialog number must not be used twice. With seven entries a plain
    // scan is enough.
    for (const DialogTemplate* dialog : kAllDialogs) {
        if (dialog->id == id) {
            return dialog;
        }
    }
    return nullptr;
}

}  // namespace lumacor
