#include "history/history_recorder.h"

#include <QSysInfo>

#include "history/forwarder.h"
#include "history/history_writer.h"
#include "history/record_queue.h"

namespace lumacor::history {

HistoryRecorder::HistoryRecorder(HistoryOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    qRegisterMetaType<MeasurementRecord>();
    qRegisterMetaType<StatusRecord>();
    qRegisterMetaType<CellsRecord>();
    qRegisterMetaType<EventRecord>();
    qRegisterMetaType<OperationRecord>();
    SetSource(QString(), 1);
    if (!options_.enabled) {
        return;
    }
    queue_ = std::make_shared<RecordQueue>(options_.queueLimit);
    writer_ = std::make_unique<HistoryWriter>(options_, queue_);
    connect(writer_.get(), &HistoryWriter::faultReported, this, &HistoryRecorder::faultReported,
            Qt::QueuedConnection);
    writer_->start(QThread::LowPriority);
    if (options_.location.IsPostgres()) {
        forwarder_ = std::make_unique<Forwarder>(options_.location, options_.keepDays, queue_,
                                                 options_.centralRetry);
        connect(forwarder_.get(), &Forwarder::centralFault, this, &HistoryRecorder::centralFault,
                Qt::QueuedConnection);
        connect(forwarder_.get(), &Forwarder::centralRestored, this,
                &HistoryRecorder::centralRestored, Qt::QueuedConnection);
        forwarder_->start(QThread::LowPriority);
    }
}

HistoryRecorder::~HistoryRecorder() {
    if (!writer_) {
        return;
    }
    Flush(3000);
    if (forwarder_ && !forwarder_->Finish(kForwardOnStopMs)) {
        // Held by a call to a server that stopped answering. That call ends when the server
        // answers again or keep-alive and the user timeout give the peer up, and the thread
        // then ends by itself; the object must outlive it, so it is let go here rather than
        // waited for. What was not sent waits in the local file for the next run.
        forwarder_->disconnect(this);
        Forwarder::LetGo(std::move(forwarder_));
    }
    Forwarder::ReapLetGo(0);
    forwarder_.reset();
    writer_.reset();  // stops the thread; what it could not write in time is let go
}

void HistoryRecorder::SetSource(const QString& device, std::uint8_t address) {
    // A new key each time, never a change to the old one, so a holder of the earlier pointer keeps
    // the earlier source.
    source_ =
        std::make_shared<const SourceKey>(SourceKey{QSysInfo::machineHostName(), device, address});
}

void HistoryRecorder::Push(Record record) {
    if (queue_) {
        queue_->Push({source_, std::move(record)});
    }
}

void HistoryRecorder::RecordMeasurement(const MeasurementRecord& record) {
    Push(record);
    emit measurementRecorded(record);
}

void HistoryRecorder::RecordStatus(const StatusRecord& record) {
    Push(record);
    emit statusRecorded(record);
}

void HistoryRecorder::RecordCells(const CellsRecord& record) {
    Push(record);
    emit cellsRecorded(record);
}

void HistoryRecorder::CountRejectedReply(TimeMs time) {
    Push(RejectedReply{time});
}

void HistoryRecorder::RecordEvent(const EventRecord& record) {
    Push(record);
    emit eventRecorded(record);
}

void HistoryRecorder::RecordEvent(EventKind kind, const QString& detail) {
    RecordEvent(EventRecord{NowMs(), kind, detail});
}

void HistoryRecorder::RecordOperation(const OperationRecord& record) {
    Push(record);
    emit operationRecorded(record);
}

void HistoryRecorder::RecordOperation(CommandKind kind, const QString& detail,
                                      std::span<const std::uint8_t> frame, const QString& user) {
    // The frame is copied, so the caller's bytes need to last only for this call.
    RecordOperation(OperationRecord{NowMs(), kind, detail, user,
                                    QByteArray(reinterpret_cast<const char*>(frame.data()),
                                               static_cast<qsizetype>(frame.size()))});
}

bool HistoryRecorder::Flush(int timeoutMs) {
    return !queue_ || queue_->WaitKept(timeoutMs);
}

}  // namespace lumacor::history
