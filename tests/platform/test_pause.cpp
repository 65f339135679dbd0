#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <ctime>

#include "platform/pause.h"

using namespace lumacor::platform;

namespace {

constexpr int kPause = 150;

// Notes when it was painted, measured from the start of the pause.
class PaintClock : public QWidget {
  public:
    explicit PaintClock(const QElapsedTimer& clock) : clock_(clock) { resize(100, 40); }
    QList<qint64> paintedAt;

  protected:
    void paintEvent(QPaintEvent*) override { paintedAt.append(clock_.elapsed()); }

  private:
    const QElapsedTimer& clock_;
};

}  // namespace

class TestPause : public QObject {
    Q_OBJECT

  private slots:
    void lastsAtLeastItsPeriod();
    void inputDuringThePauseIsNeverActedOn();
    void windowsPaintDuringThePause();
    void busyCursorWhilePausing();
    void quittingEndsThePauseAtOnceWithoutSpinning();
};

void TestPause::lastsAtLeastItsPeriod() {
    QElapsedTimer clock;
    clock.start();
    QVERIFY(PauseIgnoringInput(kPause));
    QVERIFY2(clock.elapsed() >= kPause, qPrintable(QString::number(clock.elapsed())));
}

void TestPause::inputDuringThePauseIsNeverActedOn() {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* button = new QPushButton(QStringLiteral("刷新"), &window);
    button->move(0, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QSignalSpy clicked(button, &QPushButton::clicked);

    QTimer::singleShot(20, edit, [&] {
        // Sent, posted and through the window: every way input reaches a widget.
        QTest::keyClick(edit, Qt::Key_1);
        QCoreApplication::postEvent(
            edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, QStringLiteral("2")));
        QTest::keyClick(window.windowHandle(), Qt::Key_3);
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
    });
    PauseIgnoringInput(kPause);
    QCoreApplication::processEvents();
    QTest::qWait(20);
    QVERIFY2(edit->text().isEmpty(), qPrintable(edit->text()));
    QCOMPARE(clicked.size(), 0);

    // After the pause input is taken again.
    QTest::keyClick(edit, Qt::Key_4);
    QCOMPARE(edit->text(), QStringLiteral("4"));
}

void TestPause::windowsPaintDuringThePause() {
    QElapsedTimer clock;
    PaintClock window(clock);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(20);
    window.paintedAt.clear();

    clock.start();
    QTimer::singleShot(20, &window, [&window] { window.update(); });
    PauseIgnoringInput(kPause);
    QVERIFY(!window.paintedAt.isEmpty());
    QVERIFY2(window.paintedAt.first() < kPause,
             qPrintable(QString::number(window.paintedAt.first())));
}

void TestPause::busyCursorWhilePausing() {
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    int shapeDuring = -1;
    QTimer::singleShot(20, [&shapeDuring] {
        if (const QCursor* cursor = QGuiApplication::overrideCursor()) {
            shapeDuring = cursor->shape();
        }
    });
    PauseIgnoringInput(60);
    QCOMPARE(shapeDuring, int(Qt::WaitCursor));
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

// A termination signal quits the application while a handler pauses between two frames. Every
// event loop returns at once after that, so a pause that waited on for its period spun a core
// until then, and its caller went on to send the next frame.
void TestPause::quittingEndsThePauseAtOnceWithoutSpinning() {
    constexpr int kLongPause = 1000;
    constexpr int kQuitAfter = 100;
    bool ended = true;
    qint64 endedAfter = -1;
    double cpuMs = -1;
    QElapsedTimer clock;
    QTimer::singleShot(0, [&] {
        clock.start();
        const std::clock_t cpuBefore = std::clock();
        ended = PauseIgnoringInput(kLongPause);
        endedAfter = clock.elapsed();
        cpuMs = 1000.0 * double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    });
    QTimer::singleShot(kQuitAfter, [] { QCoreApplication::exit(0); });
    QCOMPARE(QCoreApplication::exec(), 0);  // as the program's own loop runs the handlers

    qInfo("pause ended %lld ms after it began, %.0f ms of CPU", endedAfter, cpuMs);
    QVERIFY(!ended);
    QVERIFY2(endedAfter >= kQuitAfter && endedAfter < kQuitAfter + 300,
             qPrintable(QString::number(endedAfter)));
    QVERIFY2(cpuMs < 100, qPrintable(QString::number(cpuMs)));
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

QTEST_MAIN(TestPause)
#include "test_pause.moc"
