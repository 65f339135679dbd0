#include "app/monitor_app.h"

#include <QApplication>
#include <cstdio>
#include <memory>

#include "alarms/desktop_alarm_outlets.h"
#include "app/monitor_dialog.h"
#include "app/record_setup.h"
#include "platform/message_box.h"
#include "platform/resource_loading.h"
#include "records/record_windows.h"
#include "resources/string_table.h"
#include "serial/com_ports.h"
#include "serial/traffic_trace.h"
#include "sharing/modbus_sharing.h"

#ifdef Q_OS_UNIX
#include "sim/panel_simulator.h"
#else
#include "sim/in_process_panel.h"
#endif

namespace lumacor {

namespace {

#ifdef Q_OS_UNIX
// The simulated panel of the demo mode, on a pseudo-terminal that stands for COM1: the port
// and its line settings are as real as they get without a device.
std::unique_ptr<PanelSimulator> StartDemoPanel(ComPorts& ports) {
    SimulatorOptions options;
    options.occasionalAlarms = true;
    auto panel = std::make_unique<PanelSimulator>(options);
    panel->Start();
    ports.SetDevice(1, QString::fromStdString(panel->DevicePath()));
    return panel;
}
#else
// Without pseudo-terminals the simulated panel answers inside the process.
std::unique_ptr<InProcessDemoPanel> StartDemoPanel(ComPorts& ports) {
    auto panel = std::make_unique<InProcessDemoPanel>();
    ports.SetDevice(1, InProcessDemoPanel::DeviceName());
    return panel;
}
#endif

void PrintLine(const QString& text) {
    std::fprintf(stderr, "lumacor: %s\n", text.toLocal8Bit().constData());
}

// The Modbus server beside the acquisition, fed on the acquisition's thread with each intact
// reply and each turn of the link, so that no stalled display holds its registers back. A failed
// listen is reported once, in a box and on standard error, and the monitor goes on.
std::unique_ptr<sharing::ModbusSharing> StartModbusServer(
    const sharing::ModbusServerOptions& options, CMonitorDlg& mainWindow) {
    auto server = std::make_unique<sharing::ModbusSharing>(options);
    sharing::PanelSnapshot* snapshot = &server->Snapshot();
    PanelAcquisition& acquisition = mainWindow.Acquisition();
    acquisition.AddReplyObserver([snapshot](const PanelAcquisition::IntactReply& reply) {
        snapshot->OnIntactReply(
            std::span(reinterpret_cast<const std::uint8_t*>(reply.frame.constData()),
                      static_cast<std::size_t>(reply.frame.size())));
    });
    QObject::connect(
        &acquisition, &PanelAcquisition::freshnessChanged, server.get(),
        [snapshot](const FreshnessChange& change) {
            if (change.communicationChanged) {
                snapshot->SetCommunicationLost(change.stale);
            }
        },
        Qt::DirectConnection);
    QObject::connect(server.get(), &sharing::ModbusSharing::listening, &mainWindow,
                     [](const QString& addresses) {
                         PrintLine(QStringLiteral("Modbus TCP 服务正在 %1 上监听").arg(addresses));
                     });
    QObject::connect(server.get(), &sharing::ModbusSharing::listenFailed, &mainWindow,
                     [&mainWindow](const QString& message) {
                         const QString text =
                             message + QStringLiteral("监测照常进行，稍后自动重试。");
                         PrintLine(text);
                         platform::ShowExclamation(&mainWindow, text);
                     });
    server->Start();
    return server;
}

}  // namespace

int CMonitorApp::Run() {
    platform::RegisterStrings(StringTableEntries());
    if (commandLine_.viewHistory) {
        // The record named after the option, or the one --history names, or the usual file.
        history::StoreLocation location = HistoryOptionsOf(commandLine_).location;
        if (!commandLine_.viewedHistory.isEmpty()) {
            const history::ParsedLocation viewed =
                history::ParseStoreLocation(commandLine_.viewedHistory);
            if (!viewed.location) {
                std::fprintf(stderr, "--view-history: %s\n",
                             viewed.error.toLocal8Bit().constData());
                return 2;
            }
            location = *viewed.location;
        }
        return RecordWindows::RunViewer(location);
    }
    traffic_trace::Enable(commandLine_.trace);
    // What COM1 stands for in this run, for every window's port.
    ComPorts ports;
    ports.SetDevice(1, commandLine_.port);
    const auto demoPanel = commandLine_.demo ? StartDemoPanel(ports) : nullptr;
    RecordSession record(commandLine_, ports);
    // Made before the window, so that it outlives the acquisition that feeds it.
    std::unique_ptr<sharing::ModbusSharing> sharing;
    CMonitorDlg mainWindow({.ports = &ports, .recorder = record.Recorder()});
    if (commandLine_.modbusServer) {
        sharing = StartModbusServer(*commandLine_.modbusServer, mainWindow);
    }
    mainWindow.InAlarms(
        [muted = commandLine_.mute](AlarmAnnunciation& alarms) { alarms.SetMuted(muted); });
    AddDesktopOutlets(mainWindow.Alarms(), &mainWindow);
    // The windows of a running monitor read its own file, also when it forwards to a central
    // store: the file holds each record the moment it is written, and stays readable while
    // the server is out of reach.
    history::StoreLocation ownRecord = HistoryOptionsOf(commandLine_).location;
    ownRecord.kind = history::StoreLocation::Kind::kSqliteFile;
    RecordWindows recordWindows(ownRecord, &mainWindow);
    recordWindows.Follow(record.Recorder());
    mainWindow.SetRecordWindows(&recordWindows);
    mainWindow.exec();
    return 0;
}

}  // namespace lumacor
