// lumacor-bench-floor: the floor for the footprint and start-up figures, a minimal Qt Widgets
// dialog with a few labels (a caption in Chinese and four values), started the same way as
// the monitor. Right after
// its window is shown it prints "shown <steady clock in ns>", so that a benchmark can time its
// start on the offscreen platform too, where no window system is there to watch.
//
// Built a second time as lumacor-bench-floor-sized (LUMACOR_FLOOR_SIZED): the same labels, but
// the dialog has the main window's size and font, which every window of the program needs
// whatever it shows. It tells how much of the monitor's memory is that.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <chrono>
#include <cstdio>

#ifdef LUMACOR_FLOOR_SIZED
#include "platform/dialog_units.h"
#include "resources/dialog_templates.h"
#endif

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QDialog window;
    window.setWindowTitle(QStringLiteral("lumacor-bench-floor"));
#ifdef LUMACOR_FLOOR_SIZED
    const lumacor::platform::DialogTemplate& main = lumacor::MainDialogTemplate();
    const QFont font = lumacor::platform::DialogFontOf(main);
    window.setFont(font);
    window.setFixedSize(
        lumacor::platform::DialogUnits::FromFont(font).Size(main.width, main.height));
#else
    window.resize(320, 200);
#endif
    const char* const texts[] = {"直流电源监控系统", "220.0", "221.5", "54.3", "-1.2"};
    int top = 20;
    for (const char* text : texts) {
        auto* label = new QLabel(QString::fromUtf8(text), &window);
        label->move(20, top);
        top += 30;
    }
    window.show();
    const auto shown = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("shown %lld\n", static_cast<long long>(std::chrono::nanoseconds(shown).count()));
    std::fflush(stdout);
    return application.exec();
}
