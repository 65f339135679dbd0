/*
 * Makes the trend, event log and cell windows on demand, keeps them for reuse and passes live
 * records on to them. All three share one RecordAccess and so one connection. Showing a window
 * follows a fixed order: flush the recorder, make the window or have a hidden one read again, then
 * raise it. System commands and shortcuts meet in OnSysCommand, and RunViewer uses the same
 * windows with no recorder behind them.
 */
#include "records/record_windows.h"

#include <QApplication>
#include <QShortcut>
#include <cstdio>

#include "history/history_recorder.h"
#include "platform/message_box.h"
#include "records/cell_chart_window.h"
#include "records/event_log_window.h"
#include "records/record_access.h"
#include "records/trend_window.h"
#include "records/window_fit.h"
#include "resources/resource_ids.h"

namespace lumacor {

// A command here needs its lowest four bits clear, or the mask in OnSysCommand keeps it from ever
// matching its case.
const std::array<RecordWindows::Entry, 2> RecordWindows::kEntries{{
    {ids::kTrendsCommand, "历史曲线…", "Ctrl+T"},
    {ids::kEventLogCommand, "事件记录…", "Ctrl+E"},
}};

RecordWindows::RecordWindows(history::StoreLocation location, QWidget* parent)
    : QObject(parent),
      parent_(parent),
      record_(std::make_shared<RecordAccess>(std::move(location))) {}

RecordWindows::~RecordWindows() {
    // Without a parent window the windows are top-level and this object owns them.
    if (parent_ == nullptr) {
        delete trends_;
        delete eventLog_;
        delete cells_;
    }
}

// The hook holds the bare recorder pointer, so the recorder must outlive its use; passing null
// takes the hook away and stops the flushing.
void RecordWindows::Follow(history::HistoryRecorder* recorder) {
    recorder_ = recorder;
    if (recorder == nullptr) {
        record_->SetBeforeRead({});
        return;
    }
    record_->SetBeforeRead([recorder] { recorder->Flush(kCatchUpMs); });
    using history::HistoryRecorder;
    connect(recorder, &HistoryRecorder::measurementRecorded, this,
            [this](const history::MeasurementRecord& record) {
                // A window not made yet misses nothing: it reads the record when it is first
                // shown.
                if (trends_) {
                    trends_->OnMeasurementRecorded(record);
                }
            });
    connect(recorder, &HistoryRecorder::cellsRecorded, this,
            [this](const history::CellsRecord& record) {
                if (trends_) {
                    trends_->OnCellsRecorded(record);
                }
                if (cells_) {
                    cells_->OnCellsRecorded(record);
                }
            });
    connect(recorder, &HistoryRecorder::eventRecorded, this,
            [this](const history::EventRecord& record) {
                if (eventLog_) {
                    // Set before the entry is handed over, because the window marks a live entry
                    // with the panel it takes for the polled one at that moment.
                    eventLog_->SetPolledSource(recorder_->Source());
                    eventLog_->OnEventRecorded(record);
                }
            });
    connect(recorder, &HistoryRecorder::operationRecorded, this,
            [this](const history::OperationRecord& record) {
                if (eventLog_) {
                    eventLog_->SetPolledSource(recorder_->Source());
                    eventLog_->OnOperationRecorded(record);
                }
            });
}

TrendWindow* RecordWindows::Trends() const {
    return trends_;
}

EventLogWindow* RecordWindows::EventLog() const {
    return eventLog_;
}

CellChartWindow* RecordWindows::Cells() const {
    return cells_;
}

// Returns whether the command was one of these. The mask turns 0x1234 into 0x1230 before
// comparing.
bool RecordWindows::OnSysCommand(int command) {
    // The lowest four bits belong to the system, as for every system command.
    switch (command & 0xFFF0) {
        case ids::kTrendsCommand:
            ShowTrends();
            return true;
        case ids::kEventLogCommand:
            ShowEventLog();
            return true;
        default:
            return false;
    }
}

void RecordWindows::AddShortcuts(QWidget* window) {
    for (const Entry& entry : kEntries) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(entry.keys)), window);
        // Works from whichever window of the program has the focus, so adding the keys to one
        // window is enough.
        shortcut->setContext(Qt::ApplicationShortcut);
        const int command = entry.command;
        connect(shortcut, &QShortcut::activated, this, [this, command] { OnSysCommand(command); });
    }
}

int RecordWindows::RunViewer(const history::StoreLocation& location) {
    QString error;
    // Only a trial, closed again at once, so that an unreadable record ends the program with code
    // 1 before a window appears. The windows open their own connection through record_.
    if (!history::ReadStore::Open(location, &error)) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        platform::ShowExclamation(nullptr, QStringLiteral("读不出历史记录：%1").arg(error));
        return 1;
    }
    // With no parent the windows are top-level, and the destructor deletes them after the event
    // loop ends.
    RecordWindows windows(location, nullptr);
    windows.ShowEventLog();
    TrendWindow* trends = windows.ShowTrends();
    trends->ShowRecordEnd(3600);
    windows.AddShortcuts(trends);
    QApplication::setQuitOnLastWindowClosed(true);
    return QApplication::exec();
}

void RecordWindows::Raise(QWidget* window) {
    FitToScreen(window);
    window->show();
    window->raise();
    window->activateWindow();
}

TrendWindow* RecordWindows::MadeTrendWindow() {
    if (!trends_) {
        trends_ = new TrendWindow(record_, parent_);
        connect(trends_, &TrendWindow::cellChartRequested, this, [this] { ShowCells(); });
    }
    return trends_;
}

CellChartWindow* RecordWindows::MadeCellWindow() {
    if (!cells_) {
        cells_ = new CellChartWindow(record_, parent_);
        connect(cells_, &CellChartWindow::cellTrendRequested, this, [this](int group, int cell) {
            // Uses MadeTrendWindow rather than ShowTrends, so the window is raised only after it
            // has been given the cell.
            TrendWindow* trends = MadeTrendWindow();
            trends->ShowCell(group, cell);
            Raise(trends);
        });
    }
    return cells_;
}

void RecordWindows::CatchUp() {
    // What was handed to the recorder is in the file before a window reads it, so that the
    // query and the live replies after it meet without a hole (and a new file exists).
    if (recorder_) {
        recorder_->Flush(kCatchUpMs);
    }
}

TrendWindow* RecordWindows::ShowTrends() {
    CatchUp();
    TrendWindow* trends = MadeTrendWindow();
    // A window just made counts as hidden too, so the first showing also reads the record.
    if (trends->isHidden()) {
        // Back from hiding: what happened meanwhile is read in.
        trends->Refresh();
    }
    Raise(trends);
    return trends;
}

EventLogWindow* RecordWindows::ShowEventLog() {
    CatchUp();
    std::optional<history::SourceKey> polled;
    if (recorder_) {
        polled = recorder_->Source();
    }
    // The constructor reads the record itself, so only a window back from hiding needs Reload. The
    // new key goes in first, because Reload looks up its panel. A visible window is just raised.
    if (!eventLog_) {
        eventLog_ = new EventLogWindow(record_, parent_, polled);
    } else if (eventLog_->isHidden()) {
        if (polled) {
            eventLog_->SetPolledSource(*polled);
        }
        eventLog_->Reload();
    }
    Raise(eventLog_);
    return eventLog_;
}

CellChartWindow* RecordWindows::ShowCells() {
    CatchUp();
    CellChartWindow* cells = MadeCellWindow();
    if (cells->isHidden()) {
        cells->ShowGroup(cells->Group());
    }
    Raise(cells);
    return cells;
}

}  // namespace lumacor
