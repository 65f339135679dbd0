/*
 * Turns a queued record into one checksummed journal frame and turns a run of such frames back
 * into records. AppendJournalFrame writes the sequence number and source through Writer, lets
 * BodyWriter add the tagged fields, then fills in the header it left blank. DecodeJournal walks
 * the frames from the front, checks length and CRC, and parses each body with Reader and
 * ReadRecord. BodyWriter and ReadRecord must agree on the order and width of every field, since
 * the bytes carry no field names.
 */
#include "history/journal_codec.h"

#include <array>
#include <optional>

#include "history/record_blobs.h"

namespace lumacor::history {

namespace {

// The largest body a frame may announce; a length past it is damage, not a record.
constexpr std::uint32_t kMaxBody = 1U << 20;
constexpr int kFrameHeader = 8;  // length, CRC-32

// The record types as they are written. The numbers are stored; never renumber them.
enum class Tag : std::uint8_t {
    kMeasurement = 1,
    kStatus = 2,
    kCells = 3,
    kEvent = 4,
    kOperation = 5,
    kRejected = 6,
};

// CRC-32 (the polynomial of zlib and Ethernet, reflected).
std::uint32_t Crc32(const char* data, qsizetype size) {
    // Built once, on the first call. Each entry is the CRC step for one byte value: 128 shifts
    // down to 1 in seven rounds, and the eighth gives 0xEDB88320.
    static const std::array<std::uint32_t, 256> kTable = [] {
        std::array<std::uint32_t, 256> table{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            }
            table[n] = c;
        }
        return table;
    }();
    // Starting from all ones makes leading zero bytes count. Empty data comes out as 0, because
    // the final XOR undoes the start value.
    std::uint32_t crc = 0xFFFFFFFFU;
    for (qsizetype i = 0; i < size; ++i) {
        crc = kTable[(crc ^ static_cast<std::uint8_t>(data[i])) & 0xFFU] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFU;
}

class Writer {
  public:
    explicit Writer(QByteArray* out) : out_(out) {}
    // Writes the low `bytes` bytes, lowest first, whatever the machine's own byte order: 0x1234 in
    // 2 bytes becomes 34 12. Higher bits are dropped, so the width must fit the value.
    void Unsigned(std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out_->append(static_cast<char>((value >> (8 * i)) & 0xFFU));
        }
    }
    void Bytes(const QByteArray& bytes) {
        Unsigned(static_cast<std::uint32_t>(bytes.size()), 4);
        out_->append(bytes);
    }
    void Text(const QString& text) { Bytes(text.toUtf8()); }

  private:
    QByteArray* out_;
};

// Reads a body; any read past its end makes the whole body void.
class Reader {
  public:
    Reader(const char* data, qsizetype size) : data_(data), size_(size) {}
    std::uint64_t Unsigned(int bytes) {
        std::uint64_t value = 0;
        if (!Take(bytes)) {
            return 0;
        }
        for (int i = 0; i < bytes; ++i) {
            // Take has already moved at_ past the field, so the field starts at at_ - bytes. The
            // cast through uint8_t keeps a byte of 0x80 or more from being sign-extended over the
            // higher bytes.
            value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data_[at_ - bytes + i]))
                     << (8 * i);
        }
        return value;
    }
    QByteArray Bytes() {
        const auto size = static_cast<qsizetype>(Unsigned(4));
        if (!Take(size)) {
            return {};
        }
        return QByteArray(data_ + at_ - size, size);
    }
    QString Text() { return QString::fromUtf8(Bytes()); }
    template <std::size_t N>
    std::array<std::uint8_t, N> Fixed() {
        std::array<std::uint8_t, N> bytes{};
        if (Take(static_cast<qsizetype>(N))) {
            for (std::size_t i = 0; i < N; ++i) {
                bytes[i] = static_cast<std::uint8_t>(
                    data_[at_ - static_cast<qsizetype>(N) + static_cast<qsizetype>(i)]);
            }
        }
        return bytes;
    }
    // Everything read, nothing short.
    bool Whole() const { return ok_ && at_ == size_; }

  private:
    // A failed read is remembered: later ones fail too and give zeros or empty values, so callers
    // parse straight through and ask Whole() once at the end. With size_ 10 and at_ 8, Take(4)
    // fails and at_ stays 8.
    bool Take(qsizetype bytes) {
        // Comparing with what is left, rather than adding to at_, cannot overflow. A stored length
        // can turn negative where qsizetype has 32 bits, hence the test below zero.
        if (!ok_ || bytes < 0 || size_ - at_ < bytes) {
            ok_ = false;
            return false;
        }
        at_ += bytes;
        return true;
    }
    const char* data_;
    qsizetype size_;
    qsizetype at_ = 0;
    bool ok_ = true;
};

// The visitor for std::visit: a record type added to the variant does not compile until it has an
// overload here. ReadRecord needs the matching case.
struct BodyWriter {
    Writer& w;
    void operator()(const MeasurementRecord& m) const {
        w.Unsigned(static_cast<std::uint8_t>(Tag::kMeasurement), 1);
        w.Unsigned(static_cast<std::uint64_t>(m.time), 8);
        w.Unsigned(static_cast<std::uint64_t>(PackedSettings(m.settings)), 1);
        // No count is stored; the reader takes as many registers as its own type has, so changing
        // that number makes older frames unreadable.
        for (const std::uint16_t value : m.registers) {
            w.Unsigned(value, 2);
        }
    }
    void operator()(const StatusRecord& s) const {
        w.Unsigned(static_cast<std::uint8_t>(Tag::kStatus), 1);
        w.Unsigned(static_cast<std::uint64_t>(s.time), 8);
        w.Unsigned(static_cast<std::uint64_t>(PackedSettings(s.settings)), 1);
        for (const std::uint8_t byte : s.stateBytes) {
            w.Unsigned(byte, 1);
        }
    }
    void operator()(const CellsRecord& c) const {
        w.Unsigned(static_cast<std::uint8_t>(Tag::kCells), 1);
        w.Unsigned(static_cast<std::uint64_t>(c.time), 8);
        w.Unsigned(static_cast<std::uint32_t>(c.group), 4);
        w.Unsigned(static_cast<std::uint32_t>(c.cellCount), 4);
        // The whole array goes out whatever cellCount says, because the reader takes a fixed
        // kCellByteCount.
        for (const std::uint8_t byte : c.cells) {
            w.Unsigned(byte, 1);
        }
    }
    void operator()(const EventRecord& e) const {
        w.Unsigned(static_cast<std::uint8_t>(Tag::kEvent), 1);
        w.Unsigned(static_cast<std::uint64_t>(e.time), 8);
        w.Unsigned(static_cast<std::uint8_t>(e.kind), 1);
        w.Text(e.detail);
    }
    void operator()(const OperationRecord& o) const {
        w.Unsigned(static_cast<std::uint8_t>(Tag::kOperation), 1);
        w.Unsigned(static_cast<std::uint64_t>(o.time), 8);
        w.Unsigned(static_cast<std::uint8_t>(o.kind), 1);
        w.Text(o.detail);
        w.Text(o.user);
        w.Bytes(o.frame);
    }
    void operator()(const RejectedReply& r) const {
        w.Unsigned(static_cast<std::uint8_t>(Tag::kRejected), 1);
        w.Unsigned(static_cast<std::uint64_t>(r.time), 8);
    }
};

std::optional<Record> ReadRecord(Reader& r) {
    const auto tag = static_cast<Tag>(r.Unsigned(1));
    const auto time = static_cast<TimeMs>(r.Unsigned(8));
    switch (tag) {
        case Tag::kMeasurement: {
            // The settings byte is read here, ahead of the registers, as it was written.
            MeasurementRecord m{time, {}, UnpackSettings(static_cast<int>(r.Unsigned(1)))};
            for (std::uint16_t& value : m.registers) {
                value = static_cast<std::uint16_t>(r.Unsigned(2));
            }
            return m;
        }
        case Tag::kStatus: {
            StatusRecord s{time, {}, UnpackSettings(static_cast<int>(r.Unsigned(1)))};
            s.stateBytes = r.Fixed<schema::kStateByteCount>();
            return s;
        }
        case Tag::kCells: {
            // Braces evaluate their items left to right, so group is read before cellCount.
            CellsRecord c{
                time, static_cast<int>(r.Unsigned(4)), static_cast<int>(r.Unsigned(4)), {}};
            c.cells = r.Fixed<schema::kCellByteCount>();
            return c;
        }
        case Tag::kEvent: {
            const auto kind = static_cast<EventKind>(r.Unsigned(1));
            return EventRecord{time, kind, r.Text()};
        }
        case Tag::kOperation: {
            OperationRecord o{time, static_cast<CommandKind>(r.Unsigned(1)), {}, {}, {}};
            o.detail = r.Text();
            o.user = r.Text();
            o.frame = r.Bytes();
            return o;
        }
        case Tag::kRejected:
            return RejectedReply{time};
    }
    // Reached by an unknown tag, and by 0, which a body too short for a tag yields.
    return std::nullopt;
}

}  // namespace

// Existing content of `out` stays, so frames can be gathered in one buffer. `record.source` must
// not be null. A rejected reply from a one-letter host with an empty device has a body of 8 + 5 +
// 4 + 1 + 9 = 27 bytes, a frame of 35.
void AppendJournalFrame(std::uint64_t seq, const QueuedRecord& record, QByteArray* out) {
    const qsizetype start = out->size();
    // Length and CRC are known only once the body is written, so their place is held with zeros.
    out->append(QByteArray(kFrameHeader, '\0'));
    Writer w(out);
    w.Unsigned(seq, 8);
    const SourceKey& source = *record.source;
    w.Text(source.host);
    w.Text(source.device);
    w.Unsigned(source.address, 1);
    std::visit(BodyWriter{w}, record.record);
    const qsizetype body = out->size() - start - kFrameHeader;
    const std::uint32_t crc = Crc32(out->constData() + start + kFrameHeader, body);
    for (int i = 0; i < 4; ++i) {
        (*out)[start + i] =
            static_cast<char>((static_cast<std::uint32_t>(body) >> (8 * i)) & 0xFFU);
        (*out)[start + 4 + i] = static_cast<char>((crc >> (8 * i)) & 0xFFU);
    }
}

DecodedJournal DecodeJournal(const QByteArray& bytes) {
    DecodedJournal decoded;
    std::shared_ptr<const SourceKey> source;
    qsizetype at = 0;
    while (bytes.size() - at >= kFrameHeader) {
        Reader header(bytes.constData() + at, kFrameHeader);
        const auto size = static_cast<std::uint32_t>(header.Unsigned(4));
        const auto crc = static_cast<std::uint32_t>(header.Unsigned(4));
        // Checked before the body is touched, so a damaged length cannot lead the CRC past the end
        // of `bytes`.
        if (size > kMaxBody || bytes.size() - at - kFrameHeader < static_cast<qsizetype>(size)) {
            break;
        }
        const char* body = bytes.constData() + at + kFrameHeader;
        if (Crc32(body, size) != crc) {
            break;
        }
        Reader r(body, size);
        JournalEntry entry;
        entry.seq = r.Unsigned(8);
        SourceKey key;
        key.host = r.Text();
        key.device = r.Text();
        key.address = static_cast<std::uint8_t>(r.Unsigned(1));
        std::optional<Record> record = ReadRecord(r);
        // The CRC alone is not enough: eight zero bytes read as an empty body with the matching
        // CRC 0, and only the parse stops there.
        if (!record || !r.Whole()) {
            break;
        }
        // The records of one source share one key object, as the window hands them over.
        if (!source || *source != key) {
            // Only the previous entry's key is compared, so sources alternating A, B, A get three
            // objects.
            source = std::make_shared<const SourceKey>(std::move(key));
        }
        entry.queued = QueuedRecord{source, std::move(*record)};
        decoded.entries.push_back(std::move(entry));
        at += kFrameHeader + static_cast<qsizetype>(size);
        // Moves only after an entry is kept, so it ends on a frame boundary: frames of 35 and 40
        // bytes with 5 stray bytes behind give two entries and 75.
        decoded.intactBytes = at;
    }
    return decoded;
}

}  // namespace lumacor::history
