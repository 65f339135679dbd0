#include <QTest>

#include "platform/dialog_fit.h"

// Where a dialog of fixed size goes on a screen: left alone while it fits with its frame,
// scrolled at the available area's top-left when it does not.

using namespace lumacor::platform;

class TestDialogFit : public QObject {
    Q_OBJECT

  private slots:
    void fitDialog_data() {
        QTest::addColumn<QSize>("client");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<bool>("scrolled");
        QTest::addColumn<QSize>("clientSize");
        QTest::addColumn<QPoint>("framePosition");
        // Every row with a frame of 8, 32, 8, 8 and scroll bars 14 wide.
        QTest::newRow("fits") << QSize(849, 607) << QRect(0, 0, 1920, 1080) << false
                              << QSize(849, 607) << QPoint();
        QTest::newRow("fits to the pixel, frame included")
            << QSize(849, 607) << QRect(0, 0, 865, 647) << false << QSize(849, 607) << QPoint();
        // The main window at 200 % on 1920 × 1080: room for 944 × 500; the vertical scroll
        // bar is added to the width, which has room for it.
        QTest::newRow("too high") << QSize(849, 607) << QRect(0, 0, 960, 540) << true
                                  << QSize(863, 500) << QPoint(0, 0);
        // No room for the vertical bar beside the controls: both bars show.
        QTest::newRow("one pixel too high, no room for a bar")
            << QSize(849, 607) << QRect(0, 0, 865, 646) << true << QSize(849, 606) << QPoint();
        QTest::newRow("too wide and too high, under a top panel")
            << QSize(849, 607) << QRect(0, 28, 640, 452) << true << QSize(624, 412)
            << QPoint(0, 28);
        QTest::newRow("too wide only, on a second screen")
            << QSize(849, 300) << QRect(1920, 0, 800, 600) << true << QSize(784, 314)
            << QPoint(1920, 0);
    }
    void fitDialog() {
        QFETCH(QSize, client);
        QFETCH(QRect, available);
        QFETCH(bool, scrolled);
        QFETCH(QSize, clientSize);
        QFETCH(QPoint, framePosition);
        const DialogFit fit = FitDialog(client, QMargins(8, 32, 8, 8), available, 14);
        QCOMPARE(fit.scrolled, scrolled);
        QCOMPARE(fit.clientSize, clientSize);
        if (scrolled) {
            QCOMPARE(fit.framePosition, framePosition);
        }
    }
};

QTEST_MAIN(TestDialogFit)
#include "test_dialog_fit.moc"
