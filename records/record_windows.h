#pragma once

#include <QObject>
#include <QPointer>
#include <array>
#include <memory>

#include "history/store_location.h"

class QWidget;

namespace lumacor {

namespace history {
class HistoryRecorder;
}

class CellChartWindow;
class EventLogWindow;
class TrendWindow;
class RecordAccess;

// The windows that read the record: trends, cell voltages and the event log. Each is made when
// first asked for and kept (hidden when closed, so that it opens again as it was left); all
// follow what the recorder records while a recorder is given. They never touch the port.
class RecordWindows : public QObject {
    Q_OBJECT

  public:
    // The main window's system menu entries that open them, after the About entry, and their
    // keys (which work in every window of the program).
    struct Entry {
        int command;
        const char* text;
        const char* keys;
    };
    static const std::array<Entry, 2> kEntries;

    // `parent`: the window they belong to (none for the viewer without a port).
    RecordWindows(history::StoreLocation location, QWidget* parent);
    ~RecordWindows() override;

    // Live replies, events and operations come from here from now on.
    void Follow(history::HistoryRecorder* recorder);

    // Opens the window of an entry's command; false for any other command.
    bool OnSysCommand(int command);
    // The entries' keys, on `window` and the windows it owns.
    void AddShortcuts(QWidget* window);

    // `lumacor --view-history`: the trend and event windows on a record, without a port, until
    // both are closed. A record that cannot be read is said once, in a box; returns the exit
    // code.
    static int RunViewer(const history::StoreLocation& location);

    TrendWindow* ShowTrends();
    EventLogWindow* ShowEventLog();
    CellChartWindow* ShowCells();

    // The windows made so far (nullptr before they are asked for).
    TrendWindow* Trends() const;
    EventLogWindow* EventLog() const;
    CellChartWindow* Cells() const;

  private:
    // Longest wait for the writer when a window opens.
    static constexpr int kCatchUpMs = 1000;

    void CatchUp();
    // The window, made at the first asking.
    TrendWindow* MadeTrendWindow();
    CellChartWindow* MadeCellWindow();
    void Raise(QWidget* window);

    QWidget* parent_;
    std::shared_ptr<RecordAccess> record_;
    QPointer<history::HistoryRecorder> recorder_;
    QPointer<TrendWindow> trends_;
    QPointer<EventLogWindow> eventLog_;
    QPointer<CellChartWindow> cells_;
};

}  // namespace lumacor
