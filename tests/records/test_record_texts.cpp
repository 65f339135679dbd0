/*
 * Checks the record text formatters with Qt Test tables: each _data slot fills rows and the slot
 * of the same name runs once per row. Times and a decimal number are formatted under four default
 * locales, while signs and rounding are tested separately under whatever default is set.
 */
#include <QDateTime>
#include <QDateTimeEdit>
#include <QLocale>
#include <QTest>

#include "records/record_texts.h"

// The record windows' times and numbers read the same under any system language: Chinese
// numeric dates (never "3 Jan 2027"), a decimal point, no "-0.00".

using namespace lumacor;

class TestRecordTexts : public QObject {
    Q_OBJECT

  private slots:
    // Runs after every row, even a failed one; the default locale is process-wide, so a row's
    // choice would otherwise leak into later tests.
    void cleanup() { QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China)); }

    void timesAreChineseUnderAnyLocale_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("C") << QLocale::c();
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedKingdom);
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
        QTest::newRow("Chinese") << QLocale(QLocale::Chinese, QLocale::China);
    }
    void timesAreChineseUnderAnyLocale() {
        QFETCH(QLocale, locale);
        QLocale::setDefault(locale);
        // Built in local time, so the expected text holds in any time zone as long as the
        // formatter converts back to local time.
        const QDateTime time(QDate(2027, 1, 3), QTime(5, 38, 49));
        QCOMPARE(FormatRecordTime(time.toMSecsSinceEpoch()), QStringLiteral("2027/1/3 05:38:49"));
        // The trend window's from/to fields show the same form.
        QDateTimeEdit edit(time);
        edit.setDisplayFormat(RecordTimeFormat());
        QCOMPARE(edit.text(), QStringLiteral("2027/1/3 05:38:49"));
        // The German row matters here: its locale would write 2,25.
        QCOMPARE(FormatRecordNumber(2.25, 2), QStringLiteral("2.25"));
    }

    void numbers_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        // Rounding to two places leaves negative zero, whose sign must be dropped.
        QTest::newRow("a small negative deviation") << -0.001 << 2 << "0.00";
        QTest::newRow("one decimal") << -0.04 << 1 << "0.0";
        QTest::newRow("whole") << -0.4 << 0 << "0";
        // Rounds to a nonzero digit, so the minus stays, unlike -0.04 above.
        QTest::newRow("a real negative") << -0.05 << 1 << "-0.1";
        QTest::newRow("negative whole") << -12.0 << 0 << "-12";
        QTest::newRow("ten") << -10.0 << 1 << "-10.0";
        QTest::newRow("positive") << 2.34 << 1 << "2.3";
    }
    void numbers() {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(FormatRecordNumber(value, decimals), text);
    }
};

QTEST_MAIN(TestRecordTexts)
#include "test_record_texts.moc"
