#include "windows/remote_control_dialog.h"

#include <QComboBox>
#include <algorithm>
#include <array>

#include "platform/pause.h"
#include "protocol/crc.h"
#include "resources/dialog_templates.h"
#include "resources/resource_ids.h"
#include "windows/window_records.h"

namespace lumacor {

namespace {

// The unit needs this long to act on a command before the next frame may follow.
constexpr int kPauseAfterFrameMs = 1000;

// Item i of the module list is module i + 1.
constexpr int kModules = 15;

struct BatteryChoice {
    const char* text;  // UTF-8
    std::uint16_t target;
};

constexpr std::array<BatteryChoice, 2> kBatteryChoices = {{
    {"一组电池", kBatteryGroup1Target},
    {"二组电池", kBatteryGroup2Target},
}};

// A pair of radio buttons, the first checked when the window opens, each standing for a state.
struct RadioChoice {
    int radioId;
    std::uint16_t state;
};

struct RadioPair {
    RadioChoice first;
    RadioChoice second;
};

constexpr RadioPair kChargeMode = {{ids::kFloatRadio, kRemoteFloat},
                                   {ids::kEqualiseRadio, kRemoteEqualise}};
constexpr RadioPair kModuleState = {{ids::kSwitchOnRadio, kRemoteOn},
                                    {ids::kSwitchOffRadio, kRemoteOff}};

std::uint8_t HighByte(std::uint16_t value) {
    return static_cast<std::uint8_t>(value >> 8);
}
std::uint8_t LowByte(std::uint16_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

void Fill(QComboBox* list, const QStringList& items) {
    if (list == nullptr) {
        return;
    }
    list->clear();
    list->addItems(items);
}

}  // namespace

CRemoteCtrlDlg::CRemoteCtrlDlg(const WindowContext& context, QWidget* parent)
    : PortDialog(RemoteControlDialogTemplate(), parent),
      recorder_(context.recorder),
      port_(this, context) {
    FillLists();
    // The commands exist from the start, so no handler can meet one that was never built.
    BuildCommands();
}

void CRemoteCtrlDlg::SetAddress(std::uint8_t address) {
    address_ = address;
}

void CRemoteCtrlDlg::SetBaudIndex(int index) {
    baudIndex_ = index;
}

void CRemoteCtrlDlg::FillLists() {
    QStringList batteries;
    for (const BatteryChoice& choice : kBatteryChoices) {
        batteries << QString::fromUtf8(choice.text);
    }
    QStringList modules;
    for (int module = 1; module <= kModules; ++module) {
        modules << QStringLiteral("模块%1").arg(module);
    }
    Fill(ControlAs<QComboBox>(ids::kBatteryList), batteries);
    Fill(ControlAs<QComboBox>(ids::kModuleList), modules);
}

void CRemoteCtrlDlg::BuildCommands() {
    moduleCommand_ = RemoteControlWrite(address_, 1, kModuleState.first.state);
    batteryCommand_ =
        RemoteControlWrite(address_, kBatteryChoices[0].target, kChargeMode.first.state);
}

bool CRemoteCtrlDlg::OnInitDialog() {
    port_.Open(baudIndex_);
    BuildCommands();
    for (const int list : {ids::kBatteryList, ids::kModuleList}) {
        if (auto* combo = ControlAs<QComboBox>(list)) {
            combo->setCurrentIndex(0);
        }
    }
    for (const RadioPair& pair : {kChargeMode, kModuleState}) {
        CheckRadioButton(pair.first.radioId, pair.second.radioId, pair.first.radioId);
    }
    return true;
}

void CRemoteCtrlDlg::OnCommand(int id) {
    if (id == ids::kRefreshButton) {
        port_.RunPress([this] { OnRefresh(); });
        return;
    }
    TemplateDialog::OnCommand(id);
}

void CRemoteCtrlDlg::OnRefresh() {
    const auto selected = [this](int listId, int itemCount) {
        const auto* list = ControlAs<QComboBox>(listId);
        return std::clamp(list != nullptr ? list->currentIndex() : 0, 0, itemCount - 1);
    };
    const auto stateOf = [this](const RadioPair& pair) {
        const int checked = CheckedRadioButton(pair.first.radioId, pair.second.radioId);
        return checked == pair.second.radioId ? pair.second.state : pair.first.state;
    };
    const int module = selected(ids::kModuleList, kModules) + 1;
    if (!SendCommand(moduleCommand_, static_cast<std::uint16_t>(module), stateOf(kModuleState))) {
        return;  // the program is ending: the battery command stays unsent
    }
    const BatteryChoice& battery = kBatteryChoices[static_cast<std::size_t>(
        selected(ids::kBatteryList, static_cast<int>(kBatteryChoices.size())))];
    SendCommand(batteryCommand_, battery.target, stateOf(kChargeMode));
}

bool CRemoteCtrlDlg::SendCommand(RequestFrame& command, std::uint16_t target, std::uint16_t state) {
    // Only the target's low byte and the state's high byte vary; the others stay as built.
    command[frame_offset::kStartLow] = LowByte(target);
    command[frame_offset::kValueHigh] = HighByte(state);
    SetFrameCrc(command);
    port_.Send(command);  // throws when the frame did not go out: then nothing is recorded
    RecordRemoteCommand(recorder_, target, state, command);
    return platform::PauseIgnoringInput(kPauseAfterFrameMs);
}

}  // namespace lumacor
