/*
 * Carries bytes to a device object in the same process and brings its answers back with the timing
 * of a serial line. Open finds the peer in a registry shared by the whole process. Write gets the
 * answer at once but queues it with a due time; the timer then runs Deliver, which moves what is
 * due into the input for Read and signals it. A mutex guards the registry, but the queue and input
 * have no lock and belong to the transport's thread.
 */
#include "serial/in_process_transport.h"

#include <QHash>
#include <QMutex>
#include <algorithm>
#include <utility>

#include "serial/serial_error.h"

namespace lumacor {

namespace {

struct Registry {
    QMutex mutex;
    QHash<QString, std::shared_ptr<InProcessDevice>> devices;
};

Registry& Devices() {
    static Registry registry;
    return registry;
}

// The shared pointer keeps the device alive for an open transport even after its name is
// unregistered.
std::shared_ptr<InProcessDevice> FindDevice(const QString& device) {
    QMutexLocker lock(&Devices().mutex);
    return Devices().devices.value(device);
}

}  // namespace

bool IsInProcessDeviceName(const QString& device) {
    return device.startsWith(QLatin1String("sim:"), Qt::CaseInsensitive);
}

void RegisterInProcessDevice(const QString& device, std::shared_ptr<InProcessDevice> peer) {
    QMutexLocker lock(&Devices().mutex);
    Devices().devices.insert(device, std::move(peer));
}

void UnregisterInProcessDevice(const QString& device) {
    QMutexLocker lock(&Devices().mutex);
    Devices().devices.remove(device);
}

InProcessTransport::InProcessTransport(QObject* parent) : PortTransport(parent) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &InProcessTransport::Deliver);
}

void InProcessTransport::Open(const QString& device, const LineSettings& settings,
                              qint64 readBufferSize) {
    ClearFault();
    std::shared_ptr<InProcessDevice> peer = FindDevice(device);
    if (!peer) {
        throw SerialError(QStringLiteral("无法打开串口 %1：设备不存在").arg(device));
    }
    // Set only once the lookup has succeeded, because IsOpen goes by this pointer.
    peer_ = std::move(peer);
    baudRate_ = settings.baudRate;
    readBufferSize_ = readBufferSize;
    input_.clear();
    pending_.clear();
}

void InProcessTransport::Close() {
    peer_.reset();
    timer_.stop();
    pending_.clear();
    input_.clear();
}

void InProcessTransport::ApplySettings(const LineSettings& settings) {
    baudRate_ = settings.baudRate;
}

qint64 InProcessTransport::Read(char* into, qint64 maximum) {
    const qint64 count = std::min<qint64>(maximum, input_.size());
    std::copy_n(input_.constData(), count, into);
    input_.remove(0, count);
    return count;
}

void InProcessTransport::Write(const QByteArray& bytes) {
    if (!peer_) {
        throw SerialError(QStringLiteral("串口未打开"));
    }
    QByteArray answer = peer_->Answer(bytes);
    if (answer.isEmpty()) {
        return;
    }
    // The request's own bytes, then the answer's, each at the line's rate.
    const qint64 bits = 11 * (bytes.size() + answer.size());
    // At 1200 baud, 8 bytes written and 12 answered make 220 bits, or 183333 microseconds; with
    // the answer delay the bytes are due after about 203 ms. The lower bound of 1 prevents a
    // division by zero.
    const auto lineTime = std::chrono::microseconds(bits * 1'000'000 / std::max(baudRate_, 1));
    // Counting from the last waiting answer keeps due times rising, which Deliver needs because it
    // stops at the first entry not yet due.
    const auto start = pending_.empty() ? std::chrono::steady_clock::now() : pending_.back().due;
    pending_.push_back({start + kAnswerDelay + lineTime, std::move(answer)});
    ArmTimer();
}

void InProcessTransport::ArmTimer() {
    if (pending_.empty() || timer_.isActive()) {
        return;
    }
    // Rounded up to whole milliseconds so that the timer does not aim before the due time; an
    // overdue answer gives a negative wait, raised to 0 below.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        pending_.front().due - std::chrono::steady_clock::now());
    timer_.start(std::max<long long>(wait.count(), 0));
}

void InProcessTransport::Deliver() {
    const auto now = std::chrono::steady_clock::now();
    bool arrived = false;
    while (!pending_.empty() && pending_.front().due <= now) {
        input_.append(pending_.front().bytes);
        pending_.pop_front();
        arrived = true;
    }
    // Like a driver's buffer, the input keeps at most its size; the newest bytes are lost.
    if (readBufferSize_ > 0 && input_.size() > readBufferSize_) {
        input_.truncate(readBufferSize_);
    }
    ArmTimer();
    if (arrived) {
        // Emitted last, since a connected slot may read, write or close in turn.
        emit dataArrived();
    }
}

}  // namespace lumacor
