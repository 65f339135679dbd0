// lumacor-bench-reply: from the unit writing the last byte of a reply to the decoded texts on
// the main window's controls, measured in this process on the offscreen platform.
//
//   lumacor-bench-reply [--replies 200] [--baud 9600]
//
// A CMonitorDlg polls a paced unit (PacedResponder) on a pty; its ticks are delivered here one
// after the other instead of once a second, so that 200 replies of each kind take seconds,
// not minutes. The reply's end is timed by a slot on the window's port connected after the
// window's own receive handler, so it runs the moment that handler has recognised, decoded and
// pushed the texts; "painted" is the end of the next repaint of the window after that.
// The floor is a bare QSerialPort on the same kind of pty and pacing, counting bytes in its
// readyRead slot: what the event loop and the port cost before the program does anything.
// Replies go out byte by byte at the fastest line setting, 9600 bit/s, which leaves the window
// the least time between byte events.

#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QPaintEvent>
#include <QSerialPort>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/monitor_dialog.h"
#include "bench/options.h"
#include "bench/paced_responder.h"
#include "bench/poll_series.h"
#include "bench/table_row.h"
#include "platform/message_box.h"
#include "platform/resource_loading.h"
#include "resources/resource_ids.h"
#include "resources/string_table.h"
#include "serial/com_ports.h"

namespace {

using namespace lumacor;
using namespace lumacor::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kAnswerDelay = 20ms;
constexpr auto kReplyWithin = 2s;
// How long to wait after a reply for the window's repaint before the next poll.
constexpr auto kPaintWithin = 50ms;

std::chrono::nanoseconds ThreadCpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Where the UI thread's time goes: CPU time and count of the events the event loop delivers,
// by a kind the benchmark names after each event. Also lets the benchmark see the end of each
// repaint, which is the end of the UpdateRequest sent to a window.
class BenchApplication : public QApplication {
  public:
    using QApplication::QApplication;
    std::function<void(QObject* receiver)> afterUpdateRequest;
    std::function<std::string(QObject* receiver, QEvent::Type type)> kindOf;

    struct Cost {
        std::chrono::nanoseconds cpu{};
        int events = 0;
    };
    std::map<std::string, Cost> costs;
    // Paint events by the class of the widget painted, and the area painted, in pixels.
    std::map<std::string, std::pair<int, long long>> paints;

    bool notify(QObject* receiver, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint && kindOf) {
            auto& tally = paints[receiver->metaObject()->className()];
            ++tally.first;
            for (const QRect& rect : static_cast<QPaintEvent*>(event)->region()) {
                tally.second += static_cast<long long>(rect.width()) * rect.height();
            }
        }
        const bool outermost = depth_++ == 0 && kindOf;
        const std::chrono::nanoseconds before =
            outermost ? ThreadCpu() : std::chrono::nanoseconds{};
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        if (outermost) {
            Cost& cost = costs[kindOf(receiver, type)];
            cost.cpu += ThreadCpu() - before;
            ++cost.events;
        }
        if (type == QEvent::UpdateRequest && afterUpdateRequest) {
            afterUpdateRequest(receiver);
        }
        return handled;
    }

  private:
    int depth_ = 0;
};

// The per-kind results of one series.
struct Series {
    std::vector<double> screenMs[2];  // [0] measurement, [1] status
    std::vector<double> paintedMs[2];
    std::chrono::nanoseconds uiCpu{};
    std::map<std::string, BenchApplication::Cost> costs;  // of the UI thread, by kind
    int cycles = 0;
    int wrongTexts = 0;
};

constexpr const char* kTick = "tick (send the request)";
constexpr const char* kByteEvents = "receive events before the last";
constexpr const char* kLastByteEvent = "last receive event (recognise, decode, push)";
constexpr const char* kRepaint = "repaint";
constexpr const char* kOtherEvents = "other events";

// Names the event just handled; a port notification during which a reply was completed is
// the one that decoded it. A port notifies by its descriptor becoming readable (SockAct) or,
// read on a thread of its own, by a call posted from that thread (MetaCall).
std::function<std::string(QObject*, QEvent::Type)> EventKinds(const int& repliesShown) {
    auto seen = std::make_shared<int>(0);
    return [&repliesShown, seen](QObject*, QEvent::Type type) -> std::string {
        if (type == QEvent::SockAct || type == QEvent::MetaCall) {
            const bool completed = repliesShown != *seen;
            *seen = repliesShown;
            return completed ? kLastByteEvent : kByteEvents;
        }
        return type == QEvent::UpdateRequest ? kRepaint : kOtherEvents;
    };
}

// One poll at a time: `send` starts it; the wait ends when the reply is shown (and, if asked,
// the window repainted after it), or when it takes too long.
class PollWaiter {
  public:
    std::optional<Clock::time_point> screenAt;
    std::optional<Clock::time_point> paintedAt;
    int repliesShown = 0;

    PollWaiter() {
        for (QTimer* timer : {&guard_, &paintWait_}) {
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, &loop_, &QEventLoop::quit);
        }
    }

    bool Run(const std::function<void()>& send, bool waitForPaint) {
        screenAt.reset();
        paintedAt.reset();
        waitForPaint_ = waitForPaint;
        done_ = false;
        guard_.start(kReplyWithin);
        send();
        if (!done_) {
            loop_.exec();
        }
        guard_.stop();
        paintWait_.stop();
        return screenAt.has_value();
    }
    void ReplyShown() {
        screenAt = Clock::now();
        ++repliesShown;
        if (waitForPaint_) {
            paintWait_.start(kPaintWithin);
        } else {
            Finish();
        }
    }
    void Painted() {
        if (screenAt && !paintedAt) {
            paintedAt = Clock::now();
            Finish();
        }
    }

  private:
    void Finish() {
        done_ = true;
        loop_.quit();
    }

    QEventLoop loop_;
    QTimer guard_;
    QTimer paintWait_;
    bool waitForPaint_ = false;
    bool done_ = false;
};

// Every reply changes a shown value, so that each is followed by a repaint.
void ChangeShownValues(PanelModel& model, std::size_t sequence) {
    model.Measurements().temperature = static_cast<std::uint16_t>(20 + sequence % 30);
    model.SetModuleFault(2, (sequence / 2) % 2 == 1);
}

double Ms(Clock::time_point from, Clock::time_point to) {
    return MillisecondsBetween(from, to);
}

std::optional<Series> MeasureWindow(BenchApplication& application, int replies,
                                    std::chrono::nanoseconds byteTime) {
    PacedResponder unit(byteTime, kAnswerDelay, ChangeShownValues);
    ComPorts ports;
    ports.SetDevice(1, QString::fromStdString(unit.DevicePath()));
    CMonitorDlg window({.ports = &ports});
    window.show();
    if (!window.Port().PortOpen()) {
        std::fprintf(stderr, "lumacor-bench-reply: the window did not open %s\n",
                     unit.DevicePath().c_str());
        return std::nullopt;
    }
    PollWaiter waiter;
    std::size_t expected = 0;
    QObject probe;
    // Connected after the window's own handler, so it runs once that has finished.
    QObject::connect(&window.Port(), &CMSComm::OnComm, &probe, [&] {
        if (!waiter.screenAt && window.Buffer().ReceivedCount() == expected) {
            waiter.ReplyShown();
        }
    });
    application.afterUpdateRequest = [&](QObject* receiver) {
        if (receiver == &window) {
            waiter.Painted();
        }
    };

    Series series;
    application.costs.clear();
    application.kindOf = EventKinds(waiter.repliesShown);
    const std::chrono::nanoseconds cpuBefore = ThreadCpu();
    for (int i = 0; i < 2 * replies; ++i) {
        const int kind = i % 2;
        const int timer = kind == 0 ? CMonitorDlg::kMeasurementTimer : CMonitorDlg::kStatusTimer;
        expected = kind == 0 ? kMeasurementReplyLength : kStatusReplyLength;
        const bool shown = waiter.Run(
            [&] {
                const std::chrono::nanoseconds tickStart = ThreadCpu();
                window.DeliverTimer(timer);
                BenchApplication::Cost& tick = series.costs[kTick];
                tick.cpu += ThreadCpu() - tickStart;
                ++tick.events;
                // The benchmark sets the pace; the window's own timers stay out of it.
                window.KillTimer(CMonitorDlg::kMeasurementTimer);
                window.KillTimer(CMonitorDlg::kStatusTimer);
            },
            true);
        const std::optional<ReplyTiming> reply = unit.LastReply();
        if (!shown || !reply || reply->sequence != static_cast<std::size_t>(i + 1)) {
            std::fprintf(stderr, "lumacor-bench-reply: reply %d was not shown\n", i + 1);
            return std::nullopt;
        }
        const int field = kind == 0 ? ids::kAmbientTemperature : ids::kAcLine1State;
        const QString text = window.Texts().Text(field);
        series.wrongTexts += text.isEmpty() || window.ControlText(field) != text ? 1 : 0;
        series.screenMs[kind].push_back(Ms(reply->lastByteWritten, *waiter.screenAt));
        if (waiter.paintedAt) {
            series.paintedMs[kind].push_back(Ms(reply->lastByteWritten, *waiter.paintedAt));
        }
        ++series.cycles;
    }
    series.uiCpu = ThreadCpu() - cpuBefore;
    series.costs.insert(application.costs.begin(), application.costs.end());
    application.kindOf = nullptr;
    application.afterUpdateRequest = nullptr;
    std::fprintf(stderr, "window: widgets painted per poll (paint events, pixels):");
    for (const auto& [name, tally] : application.paints) {
        std::fprintf(stderr, " %s %.2f × %.0f px;", name.c_str(),
                     static_cast<double>(tally.first) / series.cycles,
                     static_cast<double>(tally.second) / series.cycles);
    }
    std::fprintf(stderr, "\n");
    application.paints.clear();
    return series;
}

std::optional<Series> MeasureBarePort(BenchApplication& application, int replies,
                                      std::chrono::nanoseconds byteTime) {
    PacedResponder unit(byteTime, kAnswerDelay, ChangeShownValues);
    QSerialPort port(QString::fromStdString(unit.DevicePath()));
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "lumacor-bench-reply: cannot open %s\n", unit.DevicePath().c_str());
        return std::nullopt;
    }
    PollWaiter waiter;
    std::size_t expected = 0;
    std::size_t received = 0;
    QObject::connect(&port, &QSerialPort::readyRead, [&] {
        received += static_cast<std::size_t>(port.readAll().size());
        if (!waiter.screenAt && received == expected) {
            waiter.ReplyShown();
        }
    });
    Series series;
    application.costs.clear();
    application.kindOf = EventKinds(waiter.repliesShown);
    const std::chrono::nanoseconds cpuBefore = ThreadCpu();
    for (int i = 0; i < 2 * replies; ++i) {
        const int kind = i % 2;
        const RequestFrame request = kind == 0 ? MeasurementRequest(1) : StatusRequest(1);
        expected = kind == 0 ? kMeasurementReplyLength : kStatusReplyLength;
        received = 0;
        const bool shown = waiter.Run(
            [&] {
                const std::chrono::nanoseconds tickStart = ThreadCpu();
                port.write(reinterpret_cast<const char*>(request.data()), request.size());
                port.waitForBytesWritten(1000);
                BenchApplication::Cost& tick = series.costs[kTick];
                tick.cpu += ThreadCpu() - tickStart;
                ++tick.events;
            },
            false);
        const std::optional<ReplyTiming> reply = unit.LastReply();
        if (!shown || !reply || reply->sequence != static_cast<std::size_t>(i + 1)) {
            std::fprintf(stderr, "lumacor-bench-reply: bare port reply %d not seen\n", i + 1);
            return std::nullopt;
        }
        series.screenMs[kind].push_back(Ms(reply->lastByteWritten, *waiter.screenAt));
        ++series.cycles;
    }
    series.uiCpu = ThreadCpu() - cpuBefore;
    series.costs.insert(application.costs.begin(), application.costs.end());
    application.kindOf = nullptr;
    return series;
}

// The UI thread's CPU time per poll, in µs, with where it went; the remainder is the event
// loop's own work between events (polling, preparing and dispatching its sources).
std::string CpuPerPoll(const char* name, const Series& series) {
    const auto perPoll = [&](std::chrono::nanoseconds cpu) {
        return std::chrono::duration<double, std::micro>(cpu).count() / series.cycles;
    };
    std::chrono::nanoseconds accounted{};
    std::string summary;
    char part[160];
    for (const char* kind : {kTick, kByteEvents, kLastByteEvent, kRepaint, kOtherEvents}) {
        const auto found = series.costs.find(kind);
        if (found == series.costs.end()) {
            continue;
        }
        const BenchApplication::Cost& cost = found->second;
        accounted += cost.cpu;
        const double events = static_cast<double>(cost.events) / series.cycles;
        std::snprintf(part, sizeof part, "%s%s %.0f (%.1f × %.1f)", summary.empty() ? "" : ", ",
                      kind, perPoll(cost.cpu), events, perPoll(cost.cpu) / events);
        summary += part;
    }
    std::snprintf(part, sizeof part, ", event loop between events %.0f",
                  perPoll(series.uiCpu - accounted));
    summary += part;
    std::fprintf(stderr, "%s: UI-thread CPU per poll %.0f µs = %s\n", name, perPoll(series.uiCpu),
                 summary.c_str());
    std::snprintf(part, sizeof part, "%.0f µs", perPoll(series.uiCpu));
    return std::string(part) + ": " + summary;
}

std::string MsFigure(double value) {
    return Format(value, 3, "ms");
}

void Describe(const char* name, const std::vector<double>& samples) {
    std::fprintf(stderr, "%-34s n=%3zu median %.3f ms, p99 %.3f ms, max %.3f ms\n", name,
                 samples.size(), Median(samples), Percentile(samples, 99), Maximum(samples));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const Options options(argc, argv);
    const int replies = options.Number("--replies", 200);
    const int baud = options.Number("--baud", 9600);
    const std::chrono::nanoseconds byteTime(11LL * 1'000'000'000 / baud);

    BenchApplication application(argc, argv);
    platform::RegisterStrings(StringTableEntries());
    // A box would wait for an operator who is not there; a box at all means the run is void.
    int boxes = 0;
    platform::SetMessageBoxInterceptor([&](platform::MessageIcon, const QString&,
                                           const QString& text) {
        std::fprintf(stderr, "lumacor-bench-reply: the window showed \"%s\"\n", qPrintable(text));
        ++boxes;
    });

    const std::optional<Series> window = MeasureWindow(application, replies, byteTime);
    const std::optional<Series> bare = MeasureBarePort(application, replies, byteTime);
    if (!window || !bare || boxes > 0) {
        return 1;
    }
    if (window->wrongTexts > 0) {
        std::fprintf(stderr, "lumacor-bench-reply: %d replies left a control without its text\n",
                     window->wrongTexts);
    }

    const char* kinds[2] = {"measurement", "status"};
    const std::string note = " (bare QSerialPort readyRead)";
    for (int kind = 0; kind < 2; ++kind) {
        const std::vector<double>& screen = window->screenMs[kind];
        const std::vector<double>& floor = bare->screenMs[kind];
        const std::string figure = std::string("reply to screen, ") + kinds[kind] + " reply (" +
                                   std::to_string(screen.size()) + " replies): ";
        PrintRow({figure + "median", MsFigure(Median(screen)), MsFigure(Median(floor)) + note,
                  "≤ 1 ms", Verdict(Median(screen) <= 1.0)});
        PrintRow({figure + "p99", MsFigure(Percentile(screen, 99)),
                  MsFigure(Percentile(floor, 99)) + note, "≤ 5 ms",
                  Verdict(Percentile(screen, 99) <= 5.0)});
        Describe((std::string(kinds[kind]) + ", to text on control").c_str(), screen);
        Describe((std::string(kinds[kind]) + ", to window repainted").c_str(),
                 window->paintedMs[kind]);
        Describe((std::string(kinds[kind]) + ", bare port").c_str(), floor);
    }
    std::vector<double> painted = window->paintedMs[0];
    painted.insert(painted.end(), window->paintedMs[1].begin(), window->paintedMs[1].end());
    char paintedText[96];
    std::snprintf(paintedText, sizeof paintedText, "median %.3f ms, p99 %.3f ms (%zu replies)",
                  Median(painted), Percentile(painted, 99), painted.size());
    PrintRow({"reply to repainted window (offscreen backing store), both kinds", paintedText, "—",
              "none set", kNoVerdict});
    const std::string windowCpu = CpuPerPoll("window", *window);
    const std::string bareCpu = CpuPerPoll("bare port", *bare);
    PrintRow({"UI-thread CPU per poll, in µs (kind: total (events per poll × µs each))", windowCpu,
              "bare port: " + bareCpu, "none set", kNoVerdict});
    return 0;
}
