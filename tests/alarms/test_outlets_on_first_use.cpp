#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QWidget>

#include "alarms/alarm_annunciation.h"
#include "alarms/desktop_alarm_outlets.h"
#include "support/field_writes.h"
#include "support/private_session_bus.h"

using namespace lumacor;
using lumacor::test::PrivateSessionBus;
using lumacor::test::Settings;

namespace {

// Whether a library whose file name holds `name` is mapped into this process.
bool Mapped(const char* name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        qFatal("cannot read /proc/self/maps");
    }
    return maps.readAll().contains(name);
}

// Whether a thread of this process bears `name`.
bool ThreadNamed(const QByteArray& name) {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) {
            return true;
        }
    }
    return false;
}

std::vector<std::uint8_t> AlarmReply() {
    std::vector<std::uint8_t> reply(kStatusReplyLength, 0);
    reply[3] = 0x10;  // control-bus over-voltage
    return reply;
}

}  // namespace

// The desktop's outlets cost nothing until an alarm is announced: no session-bus connection
// (nor its thread), no sound library mapped, no sound thread. The first notice brings them.
class TestOutletsOnFirstUse : public QObject {
    Q_OBJECT

  private slots:
    void busAndSoundComeWithTheFirstNotice() {
#ifndef Q_OS_LINUX
        QSKIP("the mapped libraries and the threads are read from /proc");
#else
        if (!PrivateSessionBus::Installed()) {
            QSKIP("dbus-daemon is not installed (Debian: dbus-daemon)");
        }
        const PrivateSessionBus bus;
        QVERIFY2(!bus.Address().isEmpty(), "dbus-daemon did not start");
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toUtf8());
        // A sound "device" of the user's choosing, so that the sound outlet is made; a driver
        // that does not exist plays nothing.
        qputenv("CANBERRA_DRIVER", "lumacor-test-none");
        const QByteArray threadsBefore =
            QByteArray::number(QDir(QStringLiteral("/proc/self/task"))
                                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                   .size());

        QWidget window;
        AlarmAnnunciation alarms;
        AddDesktopOutlets(alarms, &window);
        QTest::qWait(100);
        QVERIFY2(!ThreadNamed("QDBusConnection"), "the bus is connected before any alarm");
        QVERIFY2(!Mapped("libcanberra"), "the sound library is loaded before any alarm");
        QCOMPARE(QByteArray::number(QDir(QStringLiteral("/proc/self/task"))
                                        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                        .size()),
                 threadsBefore);

        alarms.OnStatusReply(AlarmReply(), Settings(1, 0));
        QTRY_VERIFY(ThreadNamed("QDBusConnection"));
        QTRY_VERIFY(Mapped("libcanberra"));
#endif
    }
};

QTEST_MAIN(TestOutletsOnFirstUse)
#include "test_outlets_on_first_use.moc"
