#include <QApplication>
#include <QSerialPortInfo>
#include <cstdio>
#include <optional>

#include "app/command_line.h"
#include "app/display_guard.h"
#include "app/monitor_app.h"
#include "app/record_setup.h"
#include "app/version.h"
#include "platform/qt_translation.h"
#include "serial/port_list.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#ifdef Q_OS_UNIX
#include <unistd.h>
#include <csignal>

#include <QSocketNotifier>
#endif

namespace {

void Print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

#ifdef Q_OS_UNIX
// Read end, then write end; at file scope because the handler is passed nothing but the signal
// number.
int signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    // Only async-signal-safe calls may run here, which rules out Qt; write() qualifies.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP (the terminal that started the program closed) end the event
// loops (nested modal ones included), so the windows close and release the port as on a normal
// close, which also puts the line back as it was found.
void EndOnTerminationSignals(QApplication& application) {
    // The pipe must exist before the handlers that write to it; if it cannot be made, the signals
    // keep their previous handling.
    if (::pipe(signalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &application);
    // The byte is never read, so the pipe stays readable and a loop entered later ends too.
    QObject::connect(notifier, &QSocketNotifier::activated, &application,
                     [] { QCoreApplication::exit(0); });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}
#endif

}  // namespace

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const lumacor::CommandLine commandLine = lumacor::ParseCommandLine(arguments);
    using Action = lumacor::CommandLine::Action;
    switch (commandLine.action) {
        case Action::kShowHelp:
        case Action::kShowVersion:
            Print(stdout, commandLine.text);
            return 0;
        case Action::kError:
            Print(stderr, commandLine.text);
            return 2;
        case Action::kListPorts:
            Print(stdout, lumacor::DescribeSerialPorts(QSerialPortInfo::availablePorts(),
                                                       QStringLiteral("/dev/serial/by-id")));
            return 0;
        case Action::kHistorySetup: {
            QCoreApplication application(argc, argv);
            QCoreApplication::setApplicationName(QStringLiteral("lumacor"));
            return lumacor::RunHistorySetup(commandLine);
        }
        case Action::kExport: {
            QCoreApplication application(argc, argv);
            QCoreApplication::setApplicationName(QStringLiteral("lumacor"));
            return lumacor::RunExport(commandLine);
        }
        case Action::kReport:
            return lumacor::RunReportCommand(argc, argv, commandLine);
        case Action::kRun:
            break;
    }

    int status = 0;
    {
        std::optional<QApplication> windows;
        {
            // Without a usable display: one clear message and an exit status, not Qt's abort.
            const lumacor::DisplayGuard guard;
            windows.emplace(argc, argv);
        }
        QApplication& application = *windows;
        QApplication::setApplicationName(QStringLiteral("lumacor"));
        QGuiApplication::setDesktopFileName(QString::fromLatin1(lumacor::kApplicationId));
        if (lumacor::platform::InstallQtTranslation().isEmpty()) {
            Print(stderr,
                  QStringLiteral("lumacor: Qt's Chinese translation (qtbase_zh_CN.qm) was not "
                                 "found; Qt's own buttons and menus stay in English.\n"));
        }
#ifdef Q_OS_UNIX
        EndOnTerminationSignals(application);
#endif
        status = lumacor::CMonitorApp(commandLine).Run();
    }
#ifdef Q_OS_WIN
    // The windows, the port and the record are closed by now. Ending the process here leaves
    // out the DLLs' own teardown, in which the MinGW C++ run-time may wait without end for a
    // lock held by a thread that ending the process has already stopped (a closed window then
    // left the program running, often for good).
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
    return status;
}
