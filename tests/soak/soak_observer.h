#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <vector>

namespace lumacor {

class CMonitorDlg;

namespace soak {

// The replies the simulated unit really built, before any line fault touched them. Fed from the
// unit's own thread, read on the user-interface thread.
class GenuineReplies {
  public:
    void Add(std::vector<std::uint8_t> reply);
    // Whether `reply` is byte for byte one of the recent replies the unit built.
    bool Contains(std::span<const std::uint8_t> reply) const;

  private:
    // Only the latest few matter: a reply older than one poll period never completes a buffer.
    static constexpr std::size_t kKept = 16;
    mutable std::mutex mutex_;
    std::deque<std::vector<std::uint8_t>> replies_;
};

// What the main window did with the polls, counted from outside it.
struct PollTally {
    std::uint64_t ticks = 0;               // poll timer ticks delivered
    std::uint64_t pollsClosed = 0;         // polls whose second has ended
    std::uint64_t measurementDecoded = 0;  // polls answered by a decoded measurement reply
    std::uint64_t statusDecoded = 0;       // polls answered by a decoded status reply
    std::uint64_t decodeEvents = 0;        // receive events after which a reply was decoded
    std::uint64_t rejectedBadCrc = 0;      // buffer ended at the expected length, CRC wrong
    std::uint64_t rejectedOverrun = 0;     // buffer went past the expected length
    std::uint64_t incomplete = 0;          // some bytes, but fewer than expected
    std::uint64_t noReply = 0;             // nothing at all in the buffer
    std::uint64_t maxBufferStored = 0;     // most bytes the receive buffer ever held
    std::uint64_t decodesChecked = 0;
    std::uint64_t notGenuine = 0;            // decoded bytes the unit never built (CRC collision)
    std::uint64_t textMismatches = 0;        // shown texts that differ from the decoded reply's
    std::uint64_t changedWithoutDecode = 0;  // texts that changed while nothing was decoded
    QString firstProblem;                    // what the first failed check saw
};

// Watches a CMonitorDlg on its own line: after each of its receive events it checks whether a
// reply was decoded, and that every text the window then shows is what that reply, a reply the
// unit really built, decodes to; at each poll tick, before the window empties its buffer, it
// classifies how the poll that just ended went.
//
// Install it as an application event filter (it needs to see the poll timers' events before
// they are delivered) after the window has been shown.
class PollObserver : public QObject {
    Q_OBJECT

  public:
    PollObserver(CMonitorDlg& window, const GenuineReplies& genuine);

    const PollTally& Tally() const { return tally_; }
    // Whether every shown value came from an intact reply the unit built.
    bool ShownValuesGenuine() const {
        return tally_.notGenuine == 0 && tally_.textMismatches == 0 &&
               tally_.changedWithoutDecode == 0;
    }

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void AfterReceiveEvent();
    void ClosePoll();
    void CheckShownTexts(std::span<const std::uint8_t> reply);
    void NoteProblem(const QString& what);
    int PollTimerId(const QObject* object) const;

    CMonitorDlg& window_;
    const GenuineReplies& genuine_;
    PollTally tally_;
    std::size_t expectedLength_ = 0;  // of the poll under way; 0 before the first tick
    bool decodedThisPoll_ = false;
    std::map<int, QString> lastVerified_;
};

}  // namespace soak
}  // namespace lumacor
