#include <QTest>

#include "alarms/desktop_alarm_outlets.h"
#include "alarms/tray_messages.h"

using namespace lumacor;

// The tray's messages where there are no desktop notifications (Windows): one per notice with
// the alarm's text, and a click acknowledges the notice shown, never one that has gone.
class TestTrayMessages : public QObject {
    Q_OBJECT

  private slots:
    void clickAcknowledgesTheNoticeShown_data();
    void clickAcknowledgesTheNoticeShown();
#ifdef Q_OS_WIN
    void windowsHasAlarmSounds();
#endif
};

struct Shown {
    QString title;
    QString text;
    TrayMessages::Kind kind;
};

void TestTrayMessages::clickAcknowledgesTheNoticeShown_data() {
    QTest::addColumn<bool>("secondNotice");
    QTest::addColumn<int>("withdrawn");  // 0: none
    QTest::addColumn<QList<int>>("acknowledged");
    QTest::newRow("one notice") << false << 0 << QList<int>{7};
    QTest::newRow("the later of two") << true << 0 << QList<int>{8};
    QTest::newRow("withdrawn before the click") << false << 7 << QList<int>{};
    QTest::newRow("an older one withdrawn") << true << 7 << QList<int>{8};
}

void TestTrayMessages::clickAcknowledgesTheNoticeShown() {
    QFETCH(bool, secondNotice);
    QFETCH(int, withdrawn);
    QFETCH(QList<int>, acknowledged);
    QList<Shown> shown;
    QList<int> acks;
    TrayMessages messages(
        [&](const QString& title, const QString& text, TrayMessages::Kind kind) {
            shown << Shown{title, text, kind};
        },
        [&](int notice) { acks << notice; });
    messages.Announce({7, QStringLiteral("1#交流过压"), QStringLiteral("10:00:01 COM1"), false});
    if (secondNotice) {
        messages.Announce({8, QStringLiteral("通讯中断"), QStringLiteral("10:00:05 COM1"), true});
    }
    if (withdrawn != 0) {
        messages.Withdraw(withdrawn);
    }
    messages.Clicked();
    messages.Clicked();  // a second click on the same message acknowledges nothing more
    QCOMPARE(acks, acknowledged);

    QCOMPARE(shown.size(), secondNotice ? 2 : 1);
    QCOMPARE(shown[0].title, QStringLiteral("1#交流过压"));
    QCOMPARE(shown[0].text, QStringLiteral("10:00:01 COM1"));
    QVERIFY(shown[0].kind == TrayMessages::Kind::kWarning);
    if (secondNotice) {
        QVERIFY(shown[1].kind == TrayMessages::Kind::kCritical);  // communication lost
    }
}

#ifdef Q_OS_WIN
// Without a player of its own the sound outlet plays the system's sounds; there used to be
// none on Windows.
void TestTrayMessages::windowsHasAlarmSounds() {
    QVERIFY(CreateSoundOutlet() != nullptr);
}
#endif

QTEST_GUILESS_MAIN(TestTrayMessages)
#include "test_tray_messages.moc"
