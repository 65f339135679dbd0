#include "app/monitor_app.h"

#include <QApplication>
#include <memory>

#include "app/desktop_alarm_outlets.h"
#include "app/monitor_dialog.h"
#include "app/record_setup.h"
#include "platform/resource_loading.h"
#include "resources/string_table.h"
#include "serial/com_port.h"
#include "serial/traffic_trace.h"

#ifdef Q_OS_UNIX
#include "sim/panel_simulator.h"
#endif

namespace lumacor {

namespace {

#ifdef Q_OS_UNIX
// The simulated panel of the demo mode, on a pseudo-terminal that stands for COM1.
std::unique_ptr<PanelSimulator> StartDemoPanel() {
    SimulatorOptions options;
    options.occasionalAlarms = true;
    auto panel = std::make_unique<PanelSimulator>(options);
    panel->Start();
    SetComPortDevice(1, QString::fromStdString(panel->DevicePath()));
    return panel;
}
#endif

}  // namespace

int CMonitorApp::Run() {
    platform::RegisterStrings(StringTableEntries());
    traffic_trace::Enable(commandLine_.trace);
    if (!commandLine_.port.isEmpty()) {
        SetComPortDevice(1, commandLine_.port);
    }
#ifdef Q_OS_UNIX
    std::unique_ptr<PanelSimulator> demoPanel;
    if (commandLine_.demo) {
        demoPanel = StartDemoPanel();
    }
#endif
    RecordSession record(commandLine_);
    CMonitorDlg mainWindow;
    mainWindow.Alarms().SetMuted(commandLine_.mute);
    AddDesktopOutlets(mainWindow.Alarms(), &mainWindow);
    mainWindow.exec();
    return 0;
}

}  // namespace lumacor
