/*
 * Checks how DisplayTexts holds texts by control id and hands them to a TemplateDialog in one
 * push. Each test stores texts with Set, calls PushTo, then reads the Qt widgets to see what
 * arrived. The count PushTo returns is the main evidence: it covers just the controls whose text
 * differed, so an unchanged set gives 0 and causes no repaint, scroll or cursor move. Texts are
 * stored with \r\n, while the multi-line edit holds \n, so conversion in both directions is
 * checked too.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <array>

#include "platform/control_text.h"
#include "platform/display_texts.h"
#include "platform/template_dialog.h"

using namespace lumacor::platform;

namespace {

constexpr std::array kControls = {
    ControlTemplate{1000, ControlKind::kValueField, "", 135, 64, 39, 16},
    ControlTemplate{1001, ControlKind::kValueField, "", 135, 86, 39, 16},
    ControlTemplate{1109, ControlKind::kEdit, "", 196, 202, 40, 14, kCentred | kReadOnly},
    ControlTemplate{1106, ControlKind::kMultiLineEdit, "", 39, 244, 156, 40,
                    kReadOnly | kVerticalScroll | kBorder},
};
constexpr DialogTemplate kWindow{102, "Lumacor", 485, 347, "宋体", 9, kSystemMenu, kControls};

QString ManyAlarms() {
    QString text;
    for (int i = 1; i <= 40; ++i) {
        text += QStringLiteral("%1号模块故障\r\n").arg(i);
    }
    return text;
}

// Counts the paint events of the fields, to show whether a push repainted any of them.
class ChangeCounter : public QObject {
  public:
    explicit ChangeCounter(const TemplateDialog& dialog) {
        // The multi-line edit 1106 is not watched: a QPlainTextEdit paints its text on its
        // viewport, which a filter on the edit itself does not see.
        for (const int id : {1000, 1001, 1109}) {
            dialog.Control(id)->installEventFilter(this);
        }
    }
    int changes = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++changes;
        }
        // Returning false passes the event on, so the fields still paint as usual while they are
        // counted.
        return false;
    }
};

}  // namespace

class TestDisplayTexts : public QObject {
    Q_OBJECT

  private slots:
    void pushesEveryTextInOneStep();
    void unchangedControlsAreLeftAlone();
    void alarmListKeepsScrollWhenUnchanged();
    void lineBreaks();
    void readBackExactly();
};

void TestDisplayTexts::pushesEveryTextInOneStep() {
    TemplateDialog dialog(kWindow);
    DisplayTexts texts;
    texts.Set(1000, QStringLiteral("220.5"));
    texts.Set(1001, QStringLiteral("219.0"));
    texts.Set(1109, QStringLiteral("均充"));
    texts.Set(1106, QStringLiteral("交流故障\r\n"));
    texts.Set(4242, QStringLiteral("no such control"));
    // Nothing shows before the push.
    QVERIFY(dialog.ControlText(1000).isEmpty());
    QVERIFY(dialog.ControlText(1106).isEmpty());

    // Five texts are set but four are counted: id 4242 has no control in kWindow, so it is skipped
    // without an error.
    QCOMPARE(texts.PushTo(dialog), 4);
    QCOMPARE(dialog.ControlAs<QLabel>(1000)->text(), QStringLiteral("220.5"));
    QCOMPARE(dialog.ControlAs<QLabel>(1001)->text(), QStringLiteral("219.0"));
    QCOMPARE(dialog.ControlAs<QLineEdit>(1109)->text(), QStringLiteral("均充"));
    QCOMPARE(dialog.ControlAs<QPlainTextEdit>(1106)->toPlainText(), QStringLiteral("交流故障\n"));

    // Emptying a text empties its control at the next push.
    texts.Set(1001, QString());
    QCOMPARE(texts.PushTo(dialog), 1);
    QVERIFY(dialog.ControlAs<QLabel>(1001)->text().isEmpty());
    texts.ClearAll();
    // Three and not four, because 1001 was already emptied by the push before; clearing it again
    // changes nothing.
    QCOMPARE(texts.PushTo(dialog), 3);
    for (const int id : {1000, 1001, 1109, 1106}) {
        QVERIFY(dialog.ControlText(id).isEmpty());
    }
}

void TestDisplayTexts::unchangedControlsAreLeftAlone() {
    TemplateDialog dialog(kWindow);
    DisplayTexts texts;
    texts.Set(1000, QStringLiteral("220.5"));
    texts.Set(1001, QStringLiteral("219.0"));
    texts.Set(1109, QStringLiteral("浮充"));
    texts.Set(1106, QStringLiteral("交流故障\r\n"));
    texts.PushTo(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Paint events still queued from showing the window would otherwise be counted against the
    // push below.
    QTest::qWait(20);  // let the first paint settle

    const ChangeCounter counter(dialog);
    QCOMPARE(texts.PushTo(dialog), 0);
    QTest::qWait(20);
    QCOMPARE(counter.changes, 0);

    texts.Set(1000, QStringLiteral("221.0"));
    QCOMPARE(texts.PushTo(dialog), 1);
    // A changed label is repainted later, from the event loop, so the check has to wait for it.
    QTRY_VERIFY(counter.changes > 0);
}

void TestDisplayTexts::alarmListKeepsScrollWhenUnchanged() {
    TemplateDialog dialog(kWindow);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    DisplayTexts texts;
    texts.Set(1106, ManyAlarms());
    texts.PushTo(dialog);

    auto* alarms = dialog.ControlAs<QPlainTextEdit>(1106);
    QTextCursor cursor = alarms->textCursor();
    // Each of the first nine lines takes 7 positions in the document: one digit, five characters
    // and one line break. Position 30 is thus two characters into the fifth line (4 × 7 + 2), away
    // from the start, where a reset cursor would land.
    cursor.setPosition(30);
    alarms->setTextCursor(cursor);
    QScrollBar* bar = alarms->verticalScrollBar();
    QVERIFY(bar->maximum() > 5);
    bar->setValue(5);

    texts.Set(1000, QStringLiteral("220.5"));  // another field changes, the alarms do not
    QCOMPARE(texts.PushTo(dialog), 1);
    QCOMPARE(bar->value(), 5);
    QCOMPARE(alarms->textCursor().position(), 30);

    texts.Set(1106, QStringLiteral("交流故障\r\n"));
    QCOMPARE(texts.PushTo(dialog), 1);
    QCOMPARE(alarms->toPlainText(), QStringLiteral("交流故障\n"));
}

void TestDisplayTexts::lineBreaks() {
    QCOMPARE(ToEditLines(QStringLiteral("a\r\nb\r\n")), QStringLiteral("a\nb\n"));
    QCOMPARE(FromEditLines(QStringLiteral("a\nb\n")), QStringLiteral("a\r\nb\r\n"));

    TemplateDialog dialog(kWindow);
    dialog.SetControlText(1106, QStringLiteral("一\r\n二\r\n"));
    // Two line breaks make three blocks, the last one empty. A \r\n taken as two breaks would give
    // more.
    QCOMPARE(dialog.ControlAs<QPlainTextEdit>(1106)->blockCount(), 3);
    QCOMPARE(dialog.ControlText(1106), QStringLiteral("一\r\n二\r\n"));
}

void TestDisplayTexts::readBackExactly() {
    DisplayTexts texts;
    QVERIFY(!texts.Contains(1106));
    QVERIFY(texts.Text(1106).isEmpty());
    texts.Set(1106, QStringLiteral("交流故障\r\n模块1关机\r\n"));
    QVERIFY(texts.Contains(1106));
    QCOMPARE(texts.Text(1106), QStringLiteral("交流故障\r\n模块1关机\r\n"));
    texts.ClearAll();
    // ClearAll empties the texts but keeps their ids, in line with the earlier test, where the
    // push after ClearAll still empties three controls.
    QVERIFY(texts.Contains(1106));
    QVERIFY(texts.Text(1106).isEmpty());
}

QTEST_MAIN(TestDisplayTexts)
#include "test_display_texts.moc"
