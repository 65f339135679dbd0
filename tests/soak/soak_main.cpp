// lumacor-soak: the main window polling a simulated unit over a noisy line for a long run, on a
// headless display, counting what became of every poll and checking that nothing it showed
// came from a damaged reply. Prints one table at the end; exits 1 when a check failed.

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "app/monitor_dialog.h"
#include "integration/process_usage.h"
#include "platform/message_box.h"
#include "platform/resource_loading.h"
#include "resources/string_table.h"
#include "serial/com_ports.h"
#include "sim/panel_simulator.h"
#include "soak/soak_observer.h"

using namespace lumacor;

namespace {

// ParseOptions overwrites all four fields, so the values in effect without arguments are the
// parser's default strings, which repeat these numbers; change both together.
struct SoakOptions {
    double minutes = 1.0;
    std::uint64_t seed = 1;
    double noiseRate = 0.01;
    double strayByteRate = 0.01;
};

// Needs the application object because process reads its arguments. Help and unknown options end
// the program inside process, so the code after it sees only a command line the parser accepted.
SoakOptions ParseOptions(const QApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the main window against a simulated unit on a noisy line and reports on the polls."));
    parser.addHelpOption();
    const QCommandLineOption minutes(QStringLiteral("minutes"),
                                     QStringLiteral("Length of the run."),
                                     QStringLiteral("minutes"), QStringLiteral("1"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the unit."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption noise(QStringLiteral("noise"),
                                   QStringLiteral("Chance that a reply byte is corrupted."),
                                   QStringLiteral("rate"), QStringLiteral("0.01"));
    const QCommandLineOption stray(QStringLiteral("stray"),
                                   QStringLiteral("Chance of a stray byte ahead of a reply."),
                                   QStringLiteral("rate"), QStringLiteral("0.01"));
    parser.addOptions({minutes, seed, noise, stray});
    parser.process(app);
    SoakOptions options;
    options.minutes = parser.value(minutes).toDouble();
    options.seed = parser.value(seed).toULongLong();
    options.noiseRate = parser.value(noise).toDouble();
    options.strayByteRate = parser.value(stray).toDouble();
    // Text that is not a number converts to 0 and is caught here along with zero and negative
    // lengths. showHelp does not return: it exits with status 2, which keeps a bad command line
    // apart from the 1 of a failed check.
    if (options.minutes <= 0.0) {
        parser.showHelp(2);
    }
    return options;
}

// Resident memory in KiB. A zero in afterMinuteKiB means that no sample has been taken yet, and
// the table prints it as a dash.
struct Memory {
    long startKiB = 0;
    long afterMinuteKiB = 0;  // once start-up allocations have settled
    long peakKiB = 0;
    long finalKiB = 0;
};

// Writes to stdout while the progress lines go to stderr, so the table can be redirected on its
// own. It sets the unit's own counters beside what the observer saw in the window.
void PrintTable(const SoakOptions& options, const SimulatorCounters& unit,
                const soak::PollTally& tally, qsizetype boxes, const Memory& memory, bool genuine) {
    QTextStream out(stdout);
    const auto row = [&out](const QString& what, const QString& value) {
        out << "| " << what << " | " << value << " |\n";
    };
    const auto count = [](std::uint64_t n) { return QString::number(n); };
    out << "| what | result |\n|---|---|\n";
    row(QStringLiteral("run"),
        QStringLiteral("%1 min at 1200 bit/s, noise %2 per byte, stray byte %3 "
                       "per reply, seed %4")
            .arg(options.minutes)
            .arg(options.noiseRate)
            .arg(options.strayByteRate)
            .arg(options.seed));
    row(QStringLiteral("polls sent (received by the unit)"), count(unit.requests));
    row(QStringLiteral("replies sent by the unit"), count(unit.replies));
    // This row and the four after it sort closed polls by outcome. A poll is closed by the next
    // poll tick, so the one under way when the run ends appears in none of them.
    row(QStringLiteral("replies decoded: measurement"), count(tally.measurementDecoded));
    row(QStringLiteral("replies decoded: status"), count(tally.statusDecoded));
    row(QStringLiteral("replies rejected: bad CRC"), count(tally.rejectedBadCrc));
    row(QStringLiteral("replies rejected: overrun"), count(tally.rejectedOverrun));
    row(QStringLiteral("polls with an incomplete or no reply"),
        count(tally.incomplete + tally.noReply));
    row(QStringLiteral("boxes shown"), QString::number(boxes));
    row(QStringLiteral("most bytes the receive buffer held"), count(tally.maxBufferStored));
    row(QStringLiteral("RSS at start / after 1 min / peak / final"),
        QStringLiteral("%1 / %2 / %3 / %4 KiB")
            .arg(memory.startKiB)
            .arg(memory.afterMinuteKiB > 0 ? QString::number(memory.afterMinuteKiB)
                                           : QStringLiteral("-"))
            .arg(memory.peakKiB)
            .arg(memory.finalKiB));
    row(QStringLiteral("decodes checked against the unit's own replies"),
        count(tally.decodesChecked));
    // The counts behind a failure are added only when there is one, with the first problem noted
    // as a starting point for the search.
    QString verdict = genuine ? QStringLiteral("yes") : QStringLiteral("NO");
    if (!genuine) {
        verdict += QStringLiteral(
                       " (%1 decoded replies not built by the unit, %2 texts differing, "
                       "%3 changes without a decode; first: %4)")
                       .arg(tally.notGenuine)
                       .arg(tally.textMismatches)
                       .arg(tally.changedWithoutDecode)
                       .arg(tally.firstProblem);
    }
    row(QStringLiteral("every shown value from an intact reply"), verdict);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Qt picks its platform while the application object is constructed, so the default has to be
    // set before that. A value already in the environment wins, which lets a run be watched on a
    // real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const SoakOptions options = ParseOptions(app);
    platform::RegisterStrings(StringTableEntries());

    // What the unit built for each read it answered, taken from its model right after it
    // answered (the model stands still until the next read), before the line faults apply.
    soak::GenuineReplies genuine;
    // The callback must be in the options before the panel exists, so it captures this pointer by
    // reference. The pointer is set after construction and before Start, and so is valid by the
    // time the running unit answers a request.
    PanelSimulator* unit = nullptr;
    SimulatorOptions simOptions;
    simOptions.seed = options.seed;
    simOptions.faults.noiseRate = options.noiseRate;
    simOptions.faults.strayByteRate = options.strayByteRate;
    // Rebuilds the clean reply from the model instead of taking the bytes sent, since those may
    // carry injected noise. Requests that got no answer add nothing, nor do answered requests of
    // other kinds than the two reads.
    simOptions.onRequest = [&genuine, &unit](const RequestRecord& record) {
        if (record.outcome != RequestOutcome::kAnswered) {
            return;
        }
        const PanelModel model = unit->Model();
        const std::uint8_t address = record.frame[frame_offset::kAddress];
        if (record.kind == PanelRequestKind::kMeasurementRead) {
            genuine.Add(model.MeasurementReply(address));
        } else if (record.kind == PanelRequestKind::kStatusRead) {
            genuine.Add(model.StatusReply(address));
        }
    };
    // Declared after genuine and unit, so it is destroyed before the objects its callback refers
    // to.
    PanelSimulator panel(simOptions);
    unit = &panel;
    panel.Start();
    ComPorts ports;
    ports.SetDevice(1, QString::fromStdString(panel.DevicePath()));

    // In place before the window is built, so boxes raised during construction are recorded too.
    platform::ScopedMessageBoxRecorder boxes;
    Memory memory;
    int exitCode = 0;
    {
        // The inner block destroys the observer and then the window while the ports, the recorder
        // and the panel still exist.
        CMonitorDlg window({.ports = &ports});
        window.show();
        // Created after show, because the constructor takes the texts present at that moment as
        // its baseline for detecting changes.
        soak::PollObserver observer(window, genuine);
        // Installed on the application because the events of interest go to the timer objects, not
        // to the window.
        app.installEventFilter(&observer);
        memory.startKiB = test::ResidentKiB();

        const auto started = std::chrono::steady_clock::now();
        QTimer progress;
        progress.setInterval(60'000);
        QObject::connect(&progress, &QTimer::timeout, [&] {
            // Rounds to the nearest minute, so a tick that fires slightly early, at 119,990 ms for
            // example, still reports 2 and not 1.
            const auto minutes = std::chrono::round<std::chrono::minutes>(
                std::chrono::steady_clock::now() - started);
            const soak::PollTally& tally = observer.Tally();
            // Only the first progress tick fills this in. With --minutes 0.5 the run ends after
            // 30,000 ms, before any tick, and the value stays 0.
            if (memory.afterMinuteKiB == 0) {
                memory.afterMinuteKiB = test::ResidentKiB();
            }
            std::fprintf(
                stderr, "lumacor-soak: %ld min, %llu polls, %llu decoded, %ld KiB\n",
                static_cast<long>(minutes.count()), static_cast<unsigned long long>(tally.ticks),
                static_cast<unsigned long long>(tally.measurementDecoded + tally.statusDecoded),
                test::ResidentKiB());
        });
        progress.start();
        // Quitting makes exec return, so the closing measurements and the table below run after
        // the event loop has ended.
        QTimer::singleShot(static_cast<int>(options.minutes * 60'000), &app, &QApplication::quit);
        app.exec();

        app.removeEventFilter(&observer);
        // Read while the window and the unit are still alive, so it compares with the start
        // figure, which was also taken with both in place.
        memory.finalKiB = test::ResidentKiB();
        memory.peakKiB = test::PeakResidentKiB();
        // Stopped before its counters are read for the table.
        panel.Stop();
        const bool shownGenuine = observer.ShownValuesGenuine();
        PrintTable(options, panel.Counters(), observer.Tally(), boxes.Boxes().size(), memory,
                   shownGenuine);
        // A message box alone fails the run, so the exit status can be 1 although the last table
        // row says yes; the boxes row then shows why.
        if (!shownGenuine || !boxes.Boxes().isEmpty()) {
            exitCode = 1;
        }
    }
    return exitCode;
}
