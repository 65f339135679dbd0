/*
 * Checks that InstallQtTranslation finds Qt's own Chinese catalogue and that standard buttons and
 * edit menus then use it. The function takes a list of folders and returns the path of the file it
 * loaded, or an empty string if none of them has it. The helpers build fresh widgets at each call,
 * so they show whatever translation is installed at that moment.
 */
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "platform/qt_translation.h"

using namespace lumacor::platform;

namespace {

QString OkButtonText() {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("lumacor"), QStringLiteral("text"),
                    QMessageBox::Ok);
    return box.button(QMessageBox::Ok)->text();
}

// The entries of the context menu an edit box shows, mnemonics and all.
template <class Edit>
QStringList MenuEntries() {
    Edit edit;
    // Qt hands ownership of this menu to the caller, hence the unique_ptr.
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList entries;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            entries << action->text();
        }
    }
    return entries;
}

// Only the start is compared, because an entry's text can go on with a mnemonic or a shortcut
// after the word itself.
bool AnyStartsWith(const QStringList& entries, const QString& start) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const QString& entry) { return entry.startsWith(start); });
}

}  // namespace

// Declared in the order they run: the translation, once installed, stays for the process.
class TestQtTranslation : public QObject {
    Q_OBJECT

  private slots:
    void withoutTheCatalogueQtSpeaksEnglish();
    void boxesAndEditMenusSpeakChinese();
};

void TestQtTranslation::withoutTheCatalogueQtSpeaksEnglish() {
    const QTemporaryDir empty;
    QCOMPARE(InstallQtTranslation({empty.path()}), QString());
    // The mnemonic mark is removed because some platform themes label the button "&OK".
    QCOMPARE(OkButtonText().remove(QLatin1Char('&')), QStringLiteral("OK"));
    QVERIFY(AnyStartsWith(MenuEntries<QLineEdit>(), QStringLiteral("&Copy")));
}

void TestQtTranslation::boxesAndEditMenusSpeakChinese() {
    const QTemporaryDir empty;
    // The empty folder comes first, so a search that gave up at the first folder without the
    // catalogue would fail here.
    const QString loaded = InstallQtTranslation(QStringList{empty.path()} + QtTranslationFolders());
    if (loaded.isEmpty()) {
        QSKIP("Qt's zh_CN translation is not installed (Debian: qt6-translations-l10n)");
    }
    QCOMPARE(QFileInfo(loaded).fileName(), QStringLiteral("qtbase_zh_CN.qm"));
    QCOMPARE(OkButtonText(), QStringLiteral("确定"));
    for (const QStringList& entries : {MenuEntries<QLineEdit>(), MenuEntries<QPlainTextEdit>()}) {
        QVERIFY2(AnyStartsWith(entries, QStringLiteral("复制")), qPrintable(entries.join('|')));
        QVERIFY2(AnyStartsWith(entries, QStringLiteral("全选")), qPrintable(entries.join('|')));
        // Guards against a menu in which some entries are translated while the copy entry is still
        // English.
        QVERIFY2(!AnyStartsWith(entries, QStringLiteral("&Copy")), qPrintable(entries.join('|')));
    }
}

QTEST_MAIN(TestQtTranslation)
#include "test_qt_translation.moc"
