/*
 * Checks the message box functions in two ways: through a recorder that takes the boxes instead of
 * showing them, and by opening real modal boxes. A real box blocks its caller until it is
 * dismissed, so a timer set up beforehand finds it from inside the box's own event loop, notes
 * what it shows and presses OK.
 */
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/message_box.h"

using namespace lumacor;
using namespace lumacor::platform;

namespace {

// Copied out of the box while it is open, so the test can compare after the box has gone.
struct SeenBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QStringList buttons;
};

// Closes the next modal box that opens with its OK button, after noting what it showed.
void CloseNextBox(SeenBox& seen) {
    // On the heap because it must outlive this function, which returns before the box opens. The
    // caller's SeenBox is held by reference and must last until the box is closed.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No box is open yet; the next tick looks again.
        if (box == nullptr) {
            return;
        }
        seen.icon = box->icon();
        seen.title = box->windowTitle();
        seen.text = box->text();
        for (QAbstractButton* button : box->buttons()) {
            seen.buttons.append(button->text());
        }
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        if (ok != nullptr) {
            ok->click();
        } else {
            // Without an OK button the box is still closed, so the test fails on its comparisons
            // instead of hanging.
            box->reject();
        }
        // Ends the polling after one box. Deletion is deferred because the timer is still emitting
        // the signal that runs this code.
        poll->deleteLater();
    });
    poll->start(10);
}

}  // namespace

class TestMessageBox : public QObject {
    Q_OBJECT

  private slots:
    void captionIsProgramName();
    void recorderSeesIconCaptionAndText();
    void recordersNest();
    void realBoxes_data();
    void realBoxes();
};

void TestMessageBox::captionIsProgramName() {
    QCOMPARE(MessageBoxCaption(), QStringLiteral("test_message_box"));
}

void TestMessageBox::recorderSeesIconCaptionAndText() {
    ScopedMessageBoxRecorder boxes;
    ShowExclamation(nullptr, QStringLiteral("第二组电池无效!"));
    ShowStop(nullptr, QStringLiteral("The port is missing"));
    QCOMPARE(boxes.Boxes(), (QList<RecordedMessageBox>{
                                {MessageIcon::kExclamation, "test_message_box", "第二组电池无效!"},
                                {MessageIcon::kStop, "test_message_box", "The port is missing"}}));
    QCOMPARE(boxes.Texts(), (QStringList{"第二组电池无效!", "The port is missing"}));
}

void TestMessageBox::recordersNest() {
    ScopedMessageBoxRecorder outer;
    QStringList seenInside;
    {
        // The innermost recorder takes the box and also passes it to its callback. Once it leaves
        // scope, the outer one records again, and must not have seen "inner".
        ScopedMessageBoxRecorder inner(
            [&seenInside](const RecordedMessageBox& box) { seenInside.append(box.text); });
        ShowExclamation(nullptr, QStringLiteral("inner"));
        QCOMPARE(inner.Texts(), QStringList{"inner"});
    }
    QCOMPARE(seenInside, QStringList{"inner"});
    ShowExclamation(nullptr, QStringLiteral("outer"));
    QCOMPARE(outer.Texts(), QStringList{"outer"});
}

void TestMessageBox::realBoxes_data() {
    QTest::addColumn<bool>("stop");
    QTest::addColumn<int>("icon");
    QTest::newRow("exclamation") << false << int(QMessageBox::Warning);
    QTest::newRow("stop") << true << int(QMessageBox::Critical);
}

void TestMessageBox::realBoxes() {
    QFETCH(bool, stop);
    QFETCH(int, icon);
    QWidget parent;
    parent.show();
    SeenBox seen;
    // Has to come before the box is shown, since the call below does not return until the box is
    // dismissed.
    CloseNextBox(seen);
    const QString text = QStringLiteral("控母输出电压设置范围为：198－－242!");
    if (stop) {
        ShowStop(&parent, text);
    } else {
        ShowExclamation(&parent, text);
    }
    // Returned: the box was modal and has been dismissed.
    QCOMPARE(int(seen.icon), icon);
    QCOMPARE(seen.title, QStringLiteral("test_message_box"));
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.buttons.size(), 1);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

QTEST_MAIN(TestMessageBox)
#include "test_message_box.moc"
