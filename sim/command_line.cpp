/*
 * Turns the simulator's argument list into a SimCommandLine by looking up each option in one
 * table, whose entries hold the value rule, the help text and a function that checks and stores
 * the value. The parser and the usage text both read that table, so a new entry is parsed and
 * listed without further changes; only the help option is handled outside it. Parsing stops at the
 * first problem and puts its text in error. Options applied before that stay in the result, so
 * error has to be checked before the rest is used.
 */
#include "sim/command_line.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <type_traits>

#include "sim/tcp_bridge.h"

namespace lumacor {

namespace {

// Decides where the parser looks for a value. With kOptional a following argument is taken unless
// it starts with "--".
enum class Value { kNone, kRequired, kOptional };

template <typename Number>
std::optional<Number> ParseNumber(const std::string& text, Number low, Number high) {
    Number number{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops at the first character it can't use, so the end check is what refuses
    // "12x". Empty text fails through the error code, and so does "-1" for an unsigned type,
    // rather than wrapping to a huge number.
    if (error != std::errc() || end != text.data() + text.size() || number < low || number > high) {
        return std::nullopt;
    }
    return number;
}

template <typename Number>
std::string NumberText(Number number) {
    // %g prints the bound 1.0 as "1", where to_string would give "1.000000" in the error message.
    if constexpr (std::is_floating_point_v<Number>) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", number);
        return text;
    } else {
        return std::to_string(number);
    }
}

// Stores the parsed value, or returns what is wrong with it.
using Apply = std::function<std::string(SimCommandLine&, const std::string&)>;

// An option of the unit itself.
Apply OnOptions(std::function<std::string(SimulatorOptions&, const std::string&)> apply) {
    // Captured by copy because the function is kept in the static option table, long after this
    // call has returned.
    return [=](SimCommandLine& line, const std::string& text) { return apply(line.options, text); };
}

// The message leaves out the option's name because the parser puts it in front, as in "--baud
// needs a number from 1 to 4000000".
template <typename Number, typename Store>
Apply Numeric(Number low, Number high, Store store) {
    return OnOptions([=](SimulatorOptions& options, const std::string& text) -> std::string {
        const std::optional<Number> number = ParseNumber<Number>(text, low, high);
        if (!number) {
            return "needs a number from " + NumberText(low) + " to " + NumberText(high);
        }
        store(options, *number);
        return {};
    });
}

// The text is ignored: the parser has already refused a flag written with "=", so it is empty
// here.
Apply Flag(std::function<void(SimulatorOptions&)> set) {
    return OnOptions([=](SimulatorOptions& options, const std::string&) -> std::string {
        set(options);
        return {};
    });
}

// A null argument marks an option without a value, and SimUsage() tests for it. A help text of
// several lines brings its own indentation.
struct OptionSpec {
    const char* name;
    Value value;
    const char* argument;
    const char* help;
    Apply apply;
};

// Built on the first call and never changed afterwards, so the pointers FindOption() returns into
// it stay valid.
const std::vector<OptionSpec>& Options() {
    using std::chrono::milliseconds;
    static const std::vector<OptionSpec> options{
        {"--address", Value::kRequired, "N", "answer as unit N (0..255; default 1)",
         Numeric<int>(
             0, 255, [](SimulatorOptions& o, int n) { o.address = static_cast<std::uint8_t>(n); })},
        {"--seed", Value::kRequired, "N", "seed of the simulated values (default 1)",
         Numeric<std::uint64_t>(0, UINT64_MAX,
                                [](SimulatorOptions& o, std::uint64_t n) { o.seed = n; })},
        {"--baud", Value::kRequired, "N",
         "pace replies at N bit/s (default: the rate set on the line)",
         Numeric<int>(1, 4000000, [](SimulatorOptions& o, int n) { o.fixedBaud = n; })},
        {"--link", Value::kRequired, "PATH", "also make PATH a symbolic link to the device",
         OnOptions([](SimulatorOptions& o, const std::string& path) -> std::string {
             if (path.empty()) {
                 return "needs a path";
             }
             o.linkPath = path;
             return {};
         })},
        {"--listen", Value::kRequired, "HOST:PORT",
         "also serve the unit over raw TCP at HOST:PORT (numeric\n"
         "                          IPv4; port 0: any free one); the first line of output\n"
         "                          is then tcp://HOST:PORT",
         [](SimCommandLine& line, const std::string& text) -> std::string {
             // Stores into the command line itself rather than its SimulatorOptions, hence no
             // OnOptions() around it. The listen flag is set only once the address has parsed.
             if (!ParseListenAddress(text, line.listenHost, line.listenPort)) {
                 return "needs a numeric IPv4 address and port, such as 127.0.0.1:5020";
             }
             line.listen = true;
             return {};
         }},
        {"--alarms", Value::kNone, nullptr, "raise an alarm now and then, and clear it again",
         Flag([](SimulatorOptions& o) { o.occasionalAlarms = true; })},
        {"--silent", Value::kNone, nullptr, "never answer",
         Flag([](SimulatorOptions& o) { o.faults.silent = true; })},
        {"--bad-crc-every", Value::kRequired, "N", "give every Nth reply a wrong CRC",
         Numeric<int>(1, 1000000, [](SimulatorOptions& o, int n) { o.faults.badCrcEvery = n; })},
        {"--stray-bytes", Value::kOptional, "P",
         "put a stray byte ahead of a reply with probability P (default 1: every reply)",
         OnOptions([](SimulatorOptions& o, const std::string& text) -> std::string {
             // Empty text comes from the option on its own or from "--stray-bytes="; both mean a
             // stray byte with every reply.
             const auto rate =
                 text.empty() ? std::optional<double>(1.0) : ParseNumber(text, 0.0, 1.0);
             if (!rate) {
                 return "needs a probability from 0 to 1";
             }
             o.faults.strayByteRate = *rate;
             return {};
         })},
        {"--split", Value::kRequired, "N", "write replies in chunks of N bytes with short gaps",
         Numeric<int>(1, 1000, [](SimulatorOptions& o, int n) { o.faults.splitChunk = n; })},
        {"--noise", Value::kRequired, "RATE", "corrupt each reply byte with probability RATE",
         Numeric<double>(0.0, 1.0,
                         [](SimulatorOptions& o, double rate) { o.faults.noiseRate = rate; })},
        {"--flood", Value::kNone, nullptr, "send garbage back to back instead of replies",
         Flag([](SimulatorOptions& o) { o.faults.flood = true; })},
        {"--answer-delay", Value::kRequired, "MS",
         "wait MS milliseconds before a reply (default 20)",
         Numeric<int>(
             0, 60000,
             [](SimulatorOptions& o, int ms) { o.faults.answerDelay = milliseconds(ms); })},
    };
    return options;
}

const OptionSpec* FindOption(const std::string& name) {
    for (const OptionSpec& option : Options()) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

SimCommandLine ParseSimCommandLine(const std::vector<std::string>& arguments) {
    SimCommandLine result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Parsing goes on after a help request, so a bad option further along still sets error.
        if (argument == "--help" || argument == "-h") {
            result.help = true;
            continue;
        }
        // Only the first '=' splits, so --link=a=b gives the path "a=b". Without one, find()
        // returns npos and substr() yields the whole argument as the name.
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const OptionSpec* option = FindOption(name);
        if (!option) {
            result.error = "unknown option " + argument;
            return result;
        }
        std::string value;
        if (equals != std::string::npos) {
            if (option->value == Value::kNone) {
                result.error = name + " takes no value";
                return result;
            }
            value = argument.substr(equals + 1);
        } else if (option->value == Value::kRequired) {
            if (i + 1 >= arguments.size()) {
                result.error = name + " needs a value";
                return result;
            }
            // The next argument is taken whatever it looks like: "--link --silent" makes
            // "--silent" the path. Advancing i keeps the loop from reading it again as an option.
            value = arguments[++i];
        } else if (option->value == Value::kOptional && i + 1 < arguments.size() &&
                   arguments[i + 1].rfind("--", 0) != 0) {
            value = arguments[++i];
        }
        // Values are stored as they are met, so when an option is repeated the last one wins.
        if (const std::string problem = option->apply(result, value); !problem.empty()) {
            result.error = name + " " + problem;
            return result;
        }
    }
    return result;
}

std::string SimUsage(const std::string& programName) {
    std::string text =
        "Usage: " + programName +
        " [options]\n"
        "Simulates the panel's monitoring unit on a pseudo-terminal. The first line\n"
        "of output is the device to open; each request received is logged to\n"
        "standard error. Runs until SIGINT or SIGTERM.\n\nOptions:\n";
    for (const OptionSpec& option : Options()) {
        std::string left = std::string("  ") + option.name;
        if (option.argument) {
            left += option.value == Value::kOptional ? std::string(" [") + option.argument + "]"
                                                     : std::string(" ") + option.argument;
        }
        // Pads the left part to 26 columns, or leaves two spaces after a longer one: "  --seed N"
        // is 10 characters and gets 16 spaces. The --help line and the continuation lines in the
        // table are indented by hand to match, so they must change together with this number.
        left.resize(std::max<std::size_t>(left.size() + 2, 26), ' ');
        text += left + option.help + "\n";
    }
    text += "  --help                  show this text\n";
    return text;
}

}  // namespace lumacor
