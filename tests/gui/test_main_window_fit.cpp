#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <cstring>

#include "platform/template_dialog.h"
#include "resources/dialog_templates.h"

// The main window on a 1920 × 1080 screen at 100 % and at 200 %: within the screen's available
// area either way, every button reachable from the keyboard, every control where the template
// puts it. Each scale runs in a process of its own, since Qt reads the scale factor once.

using namespace lumacor;
using platform::TemplateDialog;

namespace {

constexpr const char* kProbe = "--probe";

QString RectText(const QRect& rect) {
    return QStringLiteral("%1 %2 %3 %4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

QRect RectOf(const QStringList& words, qsizetype from) {
    return QRect(words[from].toInt(), words[from + 1].toInt(), words[from + 2].toInt(),
                 words[from + 3].toInt());
}

QRect GlobalRect(const QWidget* widget) {
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

int IdOf(const TemplateDialog& dialog, const QWidget* widget) {
    for (const platform::ControlTemplate& control : dialog.Template().controls) {
        if (control.id != platform::kNoControlId && dialog.Control(control.id) == widget) {
            return control.id;
        }
    }
    return platform::kNoControlId;
}

// The child: shows the main window and writes what the parent checks, one fact a line.
//   available X Y W H / client X Y W H / scrolled 0|1
//   control ID X Y W H      the control's geometry in the template's coordinates
//   focused ID 0|1          Tab reached it, and it was then wholly in view on the screen
int Probe(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + argv[3]);
    qputenv("QT_SCALE_FACTOR", argv[2]);
    QApplication app(argc, argv);
    TemplateDialog dialog(MainDialogTemplate());
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) {
        return 2;
    }
    QTextStream out(stdout);
    const QRect available = dialog.screen()->availableGeometry();
    const QRect client = GlobalRect(&dialog);
    out << "available " << RectText(available) << '\n' << "client " << RectText(client) << '\n';
    QScrollArea* scroll = dialog.ControlScrollArea();
    out << "scrolled " << (scroll != nullptr ? 1 : 0) << '\n';
    for (const platform::ControlTemplate& control : dialog.Template().controls) {
        if (const QWidget* widget = dialog.Control(control.id)) {
            out << "control " << control.id << ' ' << RectText(widget->geometry()) << '\n';
        }
    }
    const QRect view = (scroll != nullptr ? GlobalRect(scroll->viewport()) : client) & available;
    for (qsizetype i = 0; i < dialog.TabOrder().size(); ++i) {
        QWidget* focused = QApplication::focusWidget();
        if (focused == nullptr) {
            break;
        }
        out << "focused " << IdOf(dialog, focused) << ' '
            << (view.contains(GlobalRect(focused)) ? 1 : 0) << '\n';
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    return 0;
}

}  // namespace

class TestMainWindowFit : public QObject {
    Q_OBJECT

  private slots:
    void mainWindowOnTheScreen_data() {
        QTest::addColumn<QByteArray>("scale");
        QTest::addColumn<bool>("scrolled");
        QTest::newRow("100 %") << QByteArray("1") << false;
        // The bottom row (系统设置, 遥控, 遥调) used to lie below the screen.
        QTest::newRow("200 %") << QByteArray("2") << true;
    }
    void mainWindowOnTheScreen() {
        QFETCH(QByteArray, scale);
        QFETCH(bool, scrolled);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile config(folder.filePath(QStringLiteral("screen.json")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(R"({"screens": [{"name": "fit", "x": 0, "y": 0, "width": 1920,
                        "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        config.close();

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kProbe), QString::fromLatin1(scale), config.fileName()});
        QVERIFY(child.waitForFinished(30000));
        QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());

        // Where the template puts each control, as a dialog on its own computes it.
        const TemplateDialog reference(MainDialogTemplate());
        QRect available;
        QRect client;
        bool wasScrolled = !scrolled;
        int controls = 0;
        QList<int> reached;
        QList<int> outOfView;
        const QStringList lines =
            QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            const QStringList words = line.split(QLatin1Char(' '));
            if (words[0] == QLatin1String("available")) {
                available = RectOf(words, 1);
            } else if (words[0] == QLatin1String("client")) {
                client = RectOf(words, 1);
            } else if (words[0] == QLatin1String("scrolled")) {
                wasScrolled = words[1] == QLatin1String("1");
            } else if (words[0] == QLatin1String("control")) {
                const int id = words[1].toInt();
                QCOMPARE(RectOf(words, 2), reference.Control(id)->geometry());
                ++controls;
            } else if (words[0] == QLatin1String("focused")) {
                reached.append(words[1].toInt());
                if (words[2] != QLatin1String("1")) {
                    outOfView.append(words[1].toInt());
                }
            }
        }
        QCOMPARE(available, QRect(0, 0, 1920 / scale.toInt(), 1080 / scale.toInt()));
        QVERIFY2(available.contains(client), qPrintable(RectText(client)));
        QCOMPARE(wasScrolled, scrolled);
        int templateControls = 0;
        for (const platform::ControlTemplate& control : reference.Template().controls) {
            templateControls += reference.Control(control.id) != nullptr ? 1 : 0;
        }
        QCOMPARE(controls, templateControls);
        QCOMPARE(outOfView, QList<int>());
        for (const QPushButton* button : reference.findChildren<QPushButton*>()) {
            QVERIFY2(reached.contains(IdOf(reference, button)),
                     qPrintable(button->accessibleName() + button->text()));
        }
    }
};

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], kProbe) == 0) {
        return Probe(argc, argv);
    }
    QApplication app(argc, argv);
    TestMainWindowFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_main_window_fit.moc"
