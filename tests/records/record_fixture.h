#pragma once

#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

#include "history/history_records.h"
#include "history/read_store.h"
#include "history/record_queue.h"
#include "history/retention.h"
#include "history/sqlite_store.h"

// A record file written through the store itself, synchronously, and read back through a
// read-only connection as the windows read it.
namespace lumacor::test {

inline constexpr history::TimeMs kMinute = 60'000;
inline constexpr history::TimeMs kDay = 86'400'000;
// A fixed, minute-aligned "now" keeps the buckets of every run the same.
inline constexpr history::TimeMs kNow = 1'800'000'000'000 / kMinute * kMinute;

inline history::MeasurementRecord Measurement(history::TimeMs time, std::uint16_t closingBus,
                                              std::uint16_t batteryCurrent = 0x8005) {
    history::MeasurementRecord record;
    record.time = time;
    record.registers.fill(220);
    record.registers[8] = closingBus;      // section 1 closing-bus voltage
    record.registers[6] = batteryCurrent;  // section 1 battery current, sign and magnitude
    return record;
}

class RecordFile {
  public:
    RecordFile() : store_(dir_.filePath(QStringLiteral("history.sqlite"))) {
        const history::SqliteStore::OpenResult opened = store_.Open();
        if (!opened.ok) {
            qFatal("cannot create the record: %s", qPrintable(opened.error));
        }
    }

    QString Path() const { return store_.Path(); }
    // The panel the records written from now on come from.
    void SetSource(const history::SourceKey& source) {
        source_ = std::make_shared<history::SourceKey>(source);
    }
    QSqlDatabase Database() const { return store_.Database(); }

    template <class... Records>
    void Write(const Records&... records) {
        std::vector<history::QueuedRecord> batch;
        (Append(batch, records), ...);
        WriteBatch(batch);
    }
    void WriteBatch(const std::vector<history::QueuedRecord>& batch) {
        if (const auto error = store_.Write(batch)) {
            qFatal("cannot write the record: %s", qPrintable(error->text));
        }
    }
    void WriteMeasurements(const std::vector<history::MeasurementRecord>& records) {
        std::vector<history::QueuedRecord> batch;
        for (const history::MeasurementRecord& record : records) {
            Append(batch, record);
        }
        WriteBatch(batch);
    }
    // Prunes as the writer would at `now` with `keepDays` of raw samples.
    void Prune(history::TimeMs now, int keepDays) {
        history::Retention(store_.Database(), keepDays).RunToEnd(now);
    }

    history::StoreLocation Location() const {
        history::StoreLocation location;
        location.path = Path();
        return location;
    }
    // A read-only store, as the windows open it.
    history::ReadStore OpenForReading() const {
        QString error;
        std::optional<history::ReadStore> store = history::ReadStore::Open(Location(), &error);
        if (!store) {
            qFatal("cannot read the record: %s", qPrintable(error));
        }
        return std::move(*store);
    }

  private:
    // The record is made a variant first, as the recorder does (braced in place, GCC's
    // sanitizer build takes its copy for uninitialised).
    template <class Record>
    void Append(std::vector<history::QueuedRecord>& batch, const Record& record) const {
        history::Record value = record;
        history::QueuedRecord queued;
        queued.source = source_;
        queued.record = std::move(value);
        batch.push_back(std::move(queued));
    }

    QTemporaryDir dir_;
    history::SqliteStore store_;
    std::shared_ptr<const history::SourceKey> source_ =
        std::make_shared<history::SourceKey>(history::SourceKey{"host", "/dev/pts/test", 1});
};

}  // namespace lumacor::test
