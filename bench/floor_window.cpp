// lumacor-bench-floor: the floor for the footprint and start-up figures, the smallest Qt Widgets
// program there is (one window, one label), started the same way as the monitor. Right after
// its window is shown it prints "shown <steady clock in ns>", so that a benchmark can time its
// start on the offscreen platform too, where no window system is there to watch.
//
// Built a second time as lumacor-bench-floor-sized (LUMACOR_FLOOR_SIZED): still one window
// and one label, but the window has the main window's size and font and the label shows
// Chinese text, the two things every window of the program needs whatever it shows. It tells
// how much of the monitor's memory is those two.

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <chrono>
#include <cstdio>

#ifdef LUMACOR_FLOOR_SIZED
#include "platform/dialog_units.h"
#include "resources/dialog_templates.h"
#endif

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("lumacor-bench-floor"));
#ifdef LUMACOR_FLOOR_SIZED
    const lumacor::platform::DialogTemplate& main = lumacor::MainDialogTemplate();
    const QFont font = lumacor::platform::DialogFontOf(main);
    window.setFont(font);
    window.setFixedSize(
        lumacor::platform::DialogUnits::FromFont(font).Size(main.width, main.height));
    QLabel label(QStringLiteral("直流电源监控系统"), &window);
#else
    window.resize(320, 200);
    QLabel label(QStringLiteral("220.0"), &window);
#endif
    label.move(20, 20);
    window.show();
    const auto shown = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("shown %lld\n", static_cast<long long>(std::chrono::nanoseconds(shown).count()));
    std::fflush(stdout);
    return application.exec();
}
