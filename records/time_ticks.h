#pragma once

#include <QString>
#include <vector>

// Where the trend's time axis puts its ticks: at round local times for the span shown (10 s,
// 30 s, 1/2/5/10/15/30 min, 1/2/3/6/12 h, midnights, the 1st of a month, New Year), each
// labelled with what it marks: the time, the date at a midnight, the month at its 1st.
namespace lumacor {

struct TimeTick {
    qint64 timeMs = 0;
    QString label;  // "05:30", "05:30:10", "1月4日", "2月", "2027年1月"
};

// The ticks in [fromMs, toMs] of the finest step that gives at most `maxTicks` of them (at
// least one step's worth when even the coarsest gives more).
std::vector<TimeTick> TimeTicks(qint64 fromMs, qint64 toMs, int maxTicks);

}  // namespace lumacor
