// A value field made to repaint alone looks exactly as before and, when its text changes, is
// the only control repainted: the group box beneath it and the window are not.

#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QtTest>
#include <memory>

#include "app/field_repaint.h"

using namespace lumacor;

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// A window like the main one: a value field (sunken frame) over a group box, which Fusion
// fills with a tint, and one beside it on the window's own background.
struct Panel {
    explicit Panel(bool repaintAlone) {
        window.resize(320, 200);
        group = new QGroupBox(QStringLiteral("直流参数"), &window);
        group->setGeometry(10, 10, 200, 120);
        inGroup = new QLabel(QStringLiteral("243"), &window);
        inGroup->setGeometry(40, 50, 68, 28);
        inGroup->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        inGroup->setAlignment(Qt::AlignCenter);
        outside = new QLabel(QStringLiteral("23"), &window);
        outside->setGeometry(230, 150, 68, 28);
        outside->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (repaintAlone) {
            MakeRepaintAlone(inGroup);
            MakeRepaintAlone(outside);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    QDialog window;
    QGroupBox* group = nullptr;
    QLabel* inGroup = nullptr;
    QLabel* outside = nullptr;
};

}  // namespace

class FieldRepaintTest : public QObject {
    Q_OBJECT

  private slots:
    void looksTheSame_data();
    void looksTheSame();
    void repaintsOnlyTheField();
};

void FieldRepaintTest::looksTheSame_data() {
    QTest::addColumn<QStringList>("texts");  // set in turn; the last one is compared
    QTest::addColumn<bool>("greyed");
    QTest::newRow("as built") << QStringList{} << false;
    QTest::newRow("after a change") << QStringList{QStringLiteral("251")} << false;
    QTest::newRow("emptied") << QStringList{QStringLiteral("")} << false;
    QTest::newRow("decimals") << QStringList{QStringLiteral("243.7")} << false;
    QTest::newRow("one narrow digit") << QStringList{QStringLiteral("1")} << false;
    QTest::newRow("Chinese") << QStringList{QStringLiteral("浮充")} << false;
    QTest::newRow("trailing blank") << QStringList{QStringLiteral("正常 ")} << false;
    QTest::newRow("wider than the field")
        << QStringList{QStringLiteral("通信中断，请检查线路")} << false;
    QTest::newRow("a text shown again")
        << QStringList{QStringLiteral("242"), QStringLiteral("243"), QStringLiteral("242")}
        << false;
    QTest::newRow("greyed") << QStringList{QStringLiteral("230")} << true;
    QTest::newRow("greyed, then restored")
        << QStringList{QStringLiteral("230")} << false;  // the palette set and reset below
}

void FieldRepaintTest::looksTheSame() {
    QFETCH(QStringList, texts);
    QFETCH(bool, greyed);
    Panel plain(false);
    Panel alone(true);
    QPalette grey = plain.inGroup->palette();
    grey.setColor(QPalette::WindowText, Qt::gray);
    const bool restored = QByteArray(QTest::currentDataTag()).endsWith("restored");
    for (Panel* panel : {&plain, &alone}) {
        for (const QString& text : texts) {
            panel->inGroup->setText(text);
            panel->outside->setText(text);
            QCoreApplication::processEvents();
        }
        if (greyed || restored) {
            panel->inGroup->setPalette(grey);
            panel->outside->setPalette(grey);
            QCoreApplication::processEvents();
        }
        if (restored) {
            panel->inGroup->setPalette(QPalette());
            panel->outside->setPalette(QPalette());
        }
    }
    QCoreApplication::processEvents();
    const QImage expected = plain.window.grab().toImage();
    const QImage seen = alone.window.grab().toImage();
    QCOMPARE(seen.size(), expected.size());
    QVERIFY(seen == expected);
}

void FieldRepaintTest::repaintsOnlyTheField() {
    for (const bool repaintAlone : {false, true}) {
        Panel panel(repaintAlone);
        QCoreApplication::processEvents();
        PaintCounter group;
        PaintCounter window;
        PaintCounter field;
        panel.group->installEventFilter(&group);
        panel.window.installEventFilter(&window);
        panel.inGroup->installEventFilter(&field);
        panel.inGroup->setText(QStringLiteral("244"));
        // The repaint happens through the window's update request.
        QTRY_VERIFY(field.paints > 0);
        QCoreApplication::processEvents();
        if (repaintAlone) {
            QCOMPARE(group.paints, 0);
            QCOMPARE(window.paints, 0);
        } else {
            // Without it the box beneath is repainted too: what the change saves.
            QVERIFY(group.paints > 0);
        }
    }
}

QTEST_MAIN(FieldRepaintTest)
#include "test_field_repaint.moc"
