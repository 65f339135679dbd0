// The three reply decoders under every combination of settings, known or not, on replies of every
// length. The texts they write are parsed back and compared with the reply's bytes, so a text
// that merely looks right but shows another value is caught too.
//
// Input: byte 0 AC supply setting, byte 1 battery groups setting, byte 2 cell-count setting (each
// through SettingIndexFromByte, so values outside the lists occur), byte 3 the reply's length
// (low two bits: 0 as many bytes as follow, 1 the measurement length, 2 the status length, 3 the
// cell-voltage length; the reply is cut or padded with zero bytes to that length), byte 4 which
// battery window decodes the cells (low bit), then the reply.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "panel/alarm_tables.h"
#include "panel/measurement_decoder.h"
#include "panel/status_decoder.h"
#include "protocol/requests.h"
#include "protocol/value_format.h"
#include "resources/resource_ids.h"
#include "tests/fuzz/fuzz_checks.h"
#include "windows/cell_voltage_decoder.h"

namespace lumacor::fuzz {
namespace {

// Which parts the operator's settings give the panel, written out from the settings lists
// (AC: none, line 1, line 2, both; battery groups: one, two) rather than taken from the code.
struct Fitting {
    bool acKnown;
    bool batteryKnown;
    bool line1;
    bool line2;
    bool section1;
    bool section2;
};

Fitting FittingOf(const SessionSettings& settings) {
    const int ac = static_cast<int>(settings.acSupplyMode);
    const int groups = settings.batteryGroupIndex;
    Fitting fitting{};
    fitting.acKnown = ac >= 0 && ac <= 3;
    fitting.batteryKnown = groups == 0 || groups == 1;
    fitting.line1 = ac == 1 || ac == 3;
    fitting.line2 = ac == 2 || ac == 3;
    fitting.section1 = fitting.batteryKnown;
    fitting.section2 = groups == 1;
    return fitting;
}

bool Fitted(PanelPart part, const Fitting& fitting) {
    switch (part) {
        case PanelPart::kAcLine1:
            return fitting.line1;
        case PanelPart::kAcLine2:
            return fitting.line2;
        case PanelPart::kSection1:
            return fitting.section1;
        case PanelPart::kSection2:
            return fitting.section2;
        case PanelPart::kAlways:
            return true;
    }
    Fail("unknown panel part", __FILE__, __LINE__);
}

// 0 AC, 1 DC, 2 what every panel has: the order the measurement texts are written in.
int StepOf(PanelPart part) {
    switch (part) {
        case PanelPart::kAcLine1:
        case PanelPart::kAcLine2:
            return 0;
        case PanelPart::kSection1:
        case PanelPart::kSection2:
            return 1;
        case PanelPart::kAlways:
            return 2;
    }
    Fail("unknown panel part", __FILE__, __LINE__);
}

bool StepKnown(int step, const Fitting& fitting) {
    return step == 0 ? fitting.acKnown : step == 1 ? fitting.batteryKnown : true;
}

// The value a measurement text shows, read back; nothing when it is not of its field's shape.
std::optional<std::uint32_t> ReadBack(ValueEncoding encoding, std::string_view text,
                                      bool& negative) {
    negative = false;
    switch (encoding) {
        case ValueEncoding::kWhole:
            return ParseDecimal(text);
        case ValueEncoding::kTenths:
            return ParseTenthsText(text);
        case ValueEncoding::kSignedTenths:
            if (!text.empty() && text.front() == '-') {
                negative = true;
                text.remove_prefix(1);
            }
            return ParseTenthsText(text);
    }
    return std::nullopt;
}

void CheckMeasurementTexts(std::span<const std::uint8_t> reply, const SessionSettings& settings) {
    const FieldTexts texts = DecodeMeasurementReply(reply, settings);
    if (reply.size() != kMeasurementReplyLength) {
        FUZZ_CHECK(texts.empty());
        return;
    }
    const Fitting fitting = FittingOf(settings);
    const std::span<const MeasurementField> table = MeasurementFieldTable();
    std::set<int> written;
    int lastStep = 0;
    bool setInStep = false;
    for (const FieldText& text : texts) {
        FUZZ_CHECK(IsValidUtf8(text.text));
        const auto field = std::find_if(table.begin(), table.end(), [&](const MeasurementField& f) {
            return f.controlId == text.controlId;
        });
        FUZZ_CHECK(field != table.end());
        FUZZ_CHECK(written.insert(text.controlId).second);
        const int step = StepOf(field->part);
        FUZZ_CHECK(step >= lastStep);
        if (step != lastStep) {
            setInStep = false;
        }
        lastStep = step;
        FUZZ_CHECK(StepKnown(step, fitting));
        const bool fitted = Fitted(field->part, fitting);
        // Within one step the missing parts are emptied before the fitted ones are set.
        FUZZ_CHECK(!(setInStep && !fitted));
        setInStep = setInStep || fitted;
        if (!fitted) {
            FUZZ_CHECK(text.text.empty());
            continue;
        }
        FUZZ_CHECK(field->offset >= kReplyDataOffset && field->offset + 1 < reply.size() - 2);
        const std::uint8_t high = reply[field->offset];
        const std::uint8_t low = reply[field->offset + 1];
        bool negative = false;
        const std::optional<std::uint32_t> shown = ReadBack(field->encoding, text.text, negative);
        FUZZ_CHECK(shown.has_value());
        if (field->encoding == ValueEncoding::kSignedTenths) {
            FUZZ_CHECK(negative == ((high & 0x80U) != 0));
            FUZZ_CHECK(*shown == (((high & 0x7FU) << 8) | low));
        } else {
            FUZZ_CHECK(*shown == ((static_cast<std::uint32_t>(high) << 8) | low));
        }
    }
    // Every field of every step whose setting is known is written, and no other.
    for (const MeasurementField& field : table) {
        FUZZ_CHECK(written.count(field.controlId) ==
                   (StepKnown(StepOf(field.part), fitting) ? 1U : 0U));
    }
}

bool Bit(std::span<const std::uint8_t> reply, std::size_t offset, unsigned mask) {
    return (reply[offset] & mask) != 0;
}

// The state fields: byte 17, one bit each, shown only for the parts the panel has.
struct StateRule {
    int controlId;
    unsigned mask;
    std::string_view set;
    std::string_view clear;
    bool Fitting::*fitted;
};
constexpr std::array<StateRule, 4> kStateRules = {{
    {ids::kAcLine1State, 0x01, "工作", "备用", &Fitting::line1},
    {ids::kAcLine2State, 0x02, "工作", "备用", &Fitting::line2},
    {ids::kSection1ChargeState, 0x04, "均充", "浮充", &Fitting::section1},
    {ids::kSection2ChargeState, 0x08, "均充", "浮充", &Fitting::section2},
}};

std::vector<std::string_view> SplitLines(std::string_view list) {
    std::vector<std::string_view> lines;
    while (!list.empty()) {
        const std::size_t end = list.find(kLineEnd);
        FUZZ_CHECK(end != std::string_view::npos);
        lines.push_back(list.substr(0, end));
        list.remove_prefix(end + kLineEnd.size());
    }
    return lines;
}

// The alarm rows that can show under these settings, in the order the list is built from.
std::vector<AlarmRow> AlarmRowsInOrder(const SessionSettings& settings) {
    std::vector<AlarmRow> rows;
    for (std::span<const AlarmRow> table :
         {AlarmTableA(), BatteryAlarmBlock(settings.batteryGroupIndex), AlarmTableC()}) {
        rows.insert(rows.end(), table.begin(), table.end());
    }
    return rows;
}

void CheckAlarmLines(std::span<const std::string_view> lines, std::span<const std::uint8_t> reply,
                     const SessionSettings& settings, const Fitting& fitting) {
    const std::vector<AlarmRow> rows = AlarmRowsInOrder(settings);
    if (settings.batteryGroupIndex != 0 && settings.batteryGroupIndex != 1) {
        FUZZ_CHECK(rows.size() == AlarmTableA().size() + AlarmTableC().size());
    }
    // Each line is the text of a later row than the line before, raised by its bit, of a part
    // the panel has; and every such row has its line.
    std::size_t next = 0;
    for (std::string_view line : lines) {
        const auto row = std::find_if(rows.begin() + static_cast<std::ptrdiff_t>(next), rows.end(),
                                      [line](const AlarmRow& r) { return r.text == line; });
        FUZZ_CHECK(row != rows.end());
        FUZZ_CHECK(Bit(reply, row->offset, row->mask));
        FUZZ_CHECK(Fitted(row->part, fitting));
        next = static_cast<std::size_t>(row - rows.begin()) + 1;
    }
    const auto raised = std::count_if(rows.begin(), rows.end(), [&](const AlarmRow& r) {
        return Bit(reply, r.offset, r.mask) && Fitted(r.part, fitting);
    });
    FUZZ_CHECK(static_cast<std::size_t>(raised) == lines.size());
}

// Module n (0-based) is listed by bit n of bytes 11-12, shows fault by bit n of bytes 15-16, and
// otherwise on or off by bit n of bytes 13-14.
void CheckModuleLines(std::span<const std::string_view> lines,
                      std::span<const std::uint8_t> reply) {
    const std::span<const ModuleRow> modules = ModuleTable();
    FUZZ_CHECK(modules.size() == static_cast<std::size_t>(kModuleCount));
    std::size_t line = 0;
    for (std::size_t n = 0; n < modules.size(); ++n) {
        const std::size_t byte = n / 8;
        const unsigned mask = 1U << (n % 8);
        if (!Bit(reply, 11 + byte, mask)) {
            continue;
        }
        FUZZ_CHECK(line < lines.size());
        const ModuleRow& module = modules[n];
        const std::string_view expected = Bit(reply, 15 + byte, mask)   ? module.faultText
                                          : Bit(reply, 13 + byte, mask) ? module.onText
                                                                        : module.offText;
        FUZZ_CHECK(lines[line] == expected);
        FUZZ_CHECK(lines[line].starts_with(std::to_string(n + 1) + "#模块"));
        ++line;
    }
    FUZZ_CHECK(line == lines.size());
}

void CheckStatusTexts(std::span<const std::uint8_t> reply, const SessionSettings& settings) {
    const FieldTexts texts = DecodeStatusReply(reply, settings);
    if (reply.size() != kStatusReplyLength) {
        FUZZ_CHECK(texts.empty());
        return;
    }
    const Fitting fitting = FittingOf(settings);
    std::size_t index = 0;
    for (const StateRule& rule : kStateRules) {
        if (!(fitting.*rule.fitted)) {
            continue;
        }
        FUZZ_CHECK(index < texts.size());
        FUZZ_CHECK(texts[index].controlId == rule.controlId);
        FUZZ_CHECK(texts[index].text == (Bit(reply, 17, rule.mask) ? rule.set : rule.clear));
        ++index;
    }
    FUZZ_CHECK(index + 1 == texts.size());
    const FieldText& alarms = texts.back();
    FUZZ_CHECK(alarms.controlId == ids::kAlarmList);
    FUZZ_CHECK(IsValidUtf8(alarms.text));
    FUZZ_CHECK(std::string_view(alarms.text).ends_with(kLineEnd));

    // Alarm lines, one empty line, then the listed modules.
    const std::vector<std::string_view> lines = SplitLines(alarms.text);
    const auto gap = std::find(lines.begin(), lines.end(), std::string_view());
    FUZZ_CHECK(gap != lines.end());
    const auto gapIndex = static_cast<std::size_t>(gap - lines.begin());
    CheckAlarmLines(std::span(lines).first(gapIndex), reply, settings, fitting);
    CheckModuleLines(std::span(lines).subspan(gapIndex + 1), reply);
}

void CheckCellTexts(std::span<const std::uint8_t> reply, int cellCountIndex, int firstId) {
    const FieldTexts texts = DecodeCellVoltageReply(reply, cellCountIndex, firstId);
    if (reply.size() != kCellVoltageReplyLength) {
        FUZZ_CHECK(texts.empty());
        return;
    }
    // 16 cells always; 17, 18 or 19 for the three entries of the cell-count list.
    const std::size_t cells = cellCountIndex >= 0 && cellCountIndex <= 2
                                  ? 17 + static_cast<std::size_t>(cellCountIndex)
                                  : 16;
    FUZZ_CHECK(texts.size() == cells);
    for (std::size_t cell = 0; cell < cells; ++cell) {
        const std::uint8_t value = reply[kReplyDataOffset + cell];
        FUZZ_CHECK(texts[cell].controlId == firstId + static_cast<int>(cell));
        FUZZ_CHECK(texts[cell].text ==
                   std::to_string(value / 10) + "." + std::to_string(value % 10));
        FUZZ_CHECK(ParseTenthsText(texts[cell].text) == std::optional<std::uint32_t>(value));
    }
}

constexpr std::array<std::size_t, 3> kForcedLengths = {kMeasurementReplyLength, kStatusReplyLength,
                                                       kCellVoltageReplyLength};

}  // namespace
}  // namespace lumacor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumacor;
    using namespace lumacor::fuzz;
    InputReader input(data, size);
    SessionSettings settings;
    settings.acSupplyMode = static_cast<AcSupplyMode>(SettingIndexFromByte(input.TakeByte()));
    settings.batteryGroupIndex = SettingIndexFromByte(input.TakeByte());
    settings.cellCountIndex = SettingIndexFromByte(input.TakeByte());
    const unsigned lengthMode = input.TakeByte() & 0x03U;
    const int firstCellId =
        (input.TakeByte() & 1U) ? ids::kBattery2CellBase + 1 : ids::kBattery1CellBase + 1;

    const std::span<const std::uint8_t> rest = input.TakeRest();
    std::vector<std::uint8_t> sized(rest.begin(), rest.end());
    if (lengthMode != 0) {
        sized.resize(kForcedLengths[lengthMode - 1], 0);
    }
    // Built from a range, a vector holds exactly its bytes, so a read past the reply's end is a
    // heap overflow that ASan reports.
    const std::vector<std::uint8_t> reply(sized.begin(), sized.end());

    CheckMeasurementTexts(reply, settings);
    CheckStatusTexts(reply, settings);
    CheckCellTexts(reply, settings.cellCountIndex, firstCellId);
    return 0;
}
