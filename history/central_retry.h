#pragma once

#include <QtGlobal>

// How often the forwarder tries the central store again while it fails: every few seconds at
// first, so a short restart goes unnoticed, then rarely, so a store that stays away is not
// hammered (each try is a line in the server's log when it refuses us).
namespace lumacor::history {

struct CentralRetry {
    int fastMs = 2000;      // between tries in the first part of a failure
    int fastForMs = 60000;  // how long that first part lasts
    int slowMs = 30000;     // between tries after it: a return is noticed within this
};

constexpr int RetryDelayMs(const CentralRetry& retry, qint64 failingForMs) {
    return failingForMs < retry.fastForMs ? retry.fastMs : retry.slowMs;
}

}  // namespace lumacor::history
