#include <QApplication>
#include <QTest>
#include <set>

#include "record_fixture.h"
#include "records/record_access.h"
#include "records/series_style.h"
#include "records/trend_chart.h"
#include "records/trend_window.h"

// Each value keeps its colour and marker whatever else is shown; values drawn together never
// look alike.

using namespace lumacor;
using namespace lumacor::history;

namespace {

std::vector<SeriesKey> AllKeys() {
    std::vector<SeriesKey> keys;
    for (int i = 0; i < 17; ++i) {
        keys.push_back(SeriesKey::Measurement(i));
    }
    for (int group = 1; group <= 2; ++group) {
        for (int cell = 1; cell <= kMaxCells; ++cell) {
            keys.push_back(SeriesKey::Cell(group, cell));
        }
    }
    return keys;
}

std::set<std::pair<QRgb, ChartMarker>> Looks(const std::vector<ChartLine>& lines) {
    std::set<std::pair<QRgb, ChartMarker>> looks;
    for (const ChartLine& line : lines) {
        looks.insert({line.color.rgb() & 0xffffff, line.marker});
    }
    return looks;
}

}  // namespace

class TestSeriesStyle : public QObject {
    Q_OBJECT

  private slots:
    // Adding a value used to recolour the others, since colours went by position.
    void aValueKeepsItsLook() {
        test::RecordFile file;
        TrendWindow window(std::make_shared<RecordAccess>(file.Location()));
        const SeriesKey closingBus = SeriesKey::Measurement(8);
        window.ChooseSeries({closingBus});
        window.Refresh();
        QCOMPARE(window.Chart().Lines().size(), std::size_t{1});
        const ChartLine alone = window.Chart().Lines()[0];
        window.ChooseSeries({SeriesKey::Measurement(0), SeriesKey::Measurement(1), closingBus});
        window.Refresh();
        bool found = false;
        for (const ChartLine& line : window.Chart().Lines()) {
            if (line.name == alone.name) {
                found = true;
                QCOMPARE(line.color, alone.color);
                QCOMPARE(line.marker, alone.marker);
            }
        }
        QVERIFY(found);
    }

    // Twelve values used to show three pairs of one colour with nothing else between them.
    void valuesDrawnTogetherLookApart() {
        test::RecordFile file;
        TrendWindow window(std::make_shared<RecordAccess>(file.Location()));
        std::vector<SeriesKey> twelve;
        for (int i = 0; i < 12; ++i) {
            twelve.push_back(SeriesKey::Measurement(i));
        }
        window.ChooseSeries(twelve);
        window.Refresh();
        QCOMPARE(window.Chart().Lines().size(), std::size_t{12});
        QCOMPARE(Looks(window.Chart().Lines()).size(), std::size_t{12});
        for (const ChartLine& line : window.Chart().Lines()) {
            const QRgb colour = line.color.rgb() & 0xffffff;
            QVERIFY(std::find(SeriesPalette().begin(), SeriesPalette().end(), colour) !=
                    SeriesPalette().end());
        }
    }

    // As many values as there are looks (seven colours, six markers: the 17 values, all of
    // group 1's cells and a few of group 2's) stay apart, a cell that shares a measurement
    // value's look taking another marker.
    void asManyValuesAsLooks() {
        std::vector<SeriesKey> keys = AllKeys();
        keys.resize(SeriesPalette().size() * 6);
        const std::vector<SeriesStyle> styles = StylesOf(keys);
        std::set<std::pair<QRgb, ChartMarker>> looks;
        for (const SeriesStyle& style : styles) {
            looks.insert({style.colour, style.marker});
        }
        QCOMPARE(looks.size(), keys.size());
        // Alone, each keeps its own.
        for (const SeriesKey& key : AllKeys()) {
            QCOMPARE(StylesOf({key}).front(), StyleOf(key));
        }
    }
};

QTEST_MAIN(TestSeriesStyle)
#include "test_series_style.moc"
