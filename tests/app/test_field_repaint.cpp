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
    QTest::addColumn<QString>("text");
    QTest::newRow("as built") << QString();
    QTest::newRow("after a change") << QStringLiteral("251");
    QTest::newRow("emptied") << QStringLiteral("");
}

void FieldRepaintTest::looksTheSame() {
    QFETCH(QString, text);
    Panel plain(false);
    Panel alone(true);
    if (!text.isNull()) {
        for (Panel* panel : {&plain, &alone}) {
            panel->inGroup->setText(text);
            panel->outside->setText(text);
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
