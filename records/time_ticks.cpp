#include "records/time_ticks.h"

#include <QDateTime>
#include <algorithm>
#include <array>

namespace lumacor {

namespace {

enum class Unit { kSeconds, kDays, kMonths };

struct Step {
    Unit unit;
    int count;       // seconds, days or months
    qint64 roughMs;  // about how long it is, to skip steps that would give far too many ticks
};

constexpr qint64 kDayMs = 86'400'000;

constexpr std::array<Step, 22> kSteps{{
    {Unit::kSeconds, 10, 10'000},        {Unit::kSeconds, 30, 30'000},
    {Unit::kSeconds, 60, 60'000},        {Unit::kSeconds, 120, 120'000},
    {Unit::kSeconds, 300, 300'000},      {Unit::kSeconds, 600, 600'000},
    {Unit::kSeconds, 900, 900'000},      {Unit::kSeconds, 1800, 1'800'000},
    {Unit::kSeconds, 3600, 3'600'000},   {Unit::kSeconds, 7200, 7'200'000},
    {Unit::kSeconds, 10800, 10'800'000}, {Unit::kSeconds, 21600, 21'600'000},
    {Unit::kSeconds, 43200, 43'200'000}, {Unit::kDays, 1, kDayMs},
    {Unit::kDays, 2, 2 * kDayMs},        {Unit::kDays, 5, 5 * kDayMs},
    {Unit::kDays, 10, 10 * kDayMs},      {Unit::kMonths, 1, 30 * kDayMs},
    {Unit::kMonths, 2, 61 * kDayMs},     {Unit::kMonths, 3, 91 * kDayMs},
    {Unit::kMonths, 6, 182 * kDayMs},    {Unit::kMonths, 12, 365 * kDayMs},
}};

QString LabelOf(const QDateTime& time, const Step& step, bool first) {
    if (time.time() != QTime(0, 0)) {
        return time.toString(step.count < 60 ? QStringLiteral("HH:mm:ss")
                                             : QStringLiteral("HH:mm"));
    }
    if (step.unit == Unit::kMonths) {
        // The year where it begins, and on the first label.
        return time.toString(time.date().month() == 1 || first ? QStringLiteral("yyyy年M月")
                                                               : QStringLiteral("M月"));
    }
    return time.toString(QStringLiteral("M月d日"));
}

// The tick times of `step` in [fromMs, toMs], at most `limit` + 1 of them.
std::vector<QDateTime> TimesOf(const Step& step, qint64 fromMs, qint64 toMs, int limit) {
    std::vector<QDateTime> times;
    const QDate firstDay = QDateTime::fromMSecsSinceEpoch(fromMs).date();
    const auto add = [&](const QDateTime& time) {
        const qint64 at = time.toMSecsSinceEpoch();
        if (at >= fromMs && at <= toMs &&
            (times.empty() || at > times.back().toMSecsSinceEpoch())) {
            times.push_back(time);
        }
        return at <= toMs && static_cast<int>(times.size()) <= limit;
    };
    switch (step.unit) {
        case Unit::kSeconds:
            // Counted from each local midnight, so that hours are local hours in every zone.
            for (QDate day = firstDay;; day = day.addDays(1)) {
                const QDateTime midnight = day.startOfDay();
                // On the first day, from the last tick before the range on.
                const qint64 into = (fromMs - midnight.toMSecsSinceEpoch()) / 1000;
                const int begin = day == firstDay && into > 0
                                      ? static_cast<int>(into / step.count * step.count)
                                      : 0;
                for (int second = begin; second < 86'400; second += step.count) {
                    if (!add(midnight.addSecs(second))) {
                        return times;
                    }
                }
            }
        case Unit::kDays:
            for (QDate day = firstDay;; day = day.addDays(1)) {
                // A day too close to the next month's 1st (the 31st in steps of five) would
                // crowd its label.
                const bool room = day.day() + step.count / 2 <= day.daysInMonth() + 1;
                if ((day.day() - 1) % step.count == 0 && room && !add(day.startOfDay())) {
                    return times;
                }
            }
        case Unit::kMonths:
            for (QDate month(firstDay.year(), firstDay.month(), 1);; month = month.addMonths(1)) {
                if ((month.month() - 1) % step.count == 0 && !add(month.startOfDay())) {
                    return times;
                }
            }
    }
    return times;
}

}  // namespace

std::vector<TimeTick> TimeTicks(qint64 fromMs, qint64 toMs, int maxTicks) {
    maxTicks = std::max(1, maxTicks);
    const qint64 span = std::max<qint64>(1, toMs - fromMs);
    std::vector<QDateTime> times;
    const Step* chosen = &kSteps.back();
    for (const Step& step : kSteps) {
        if (span / step.roughMs > 2 * static_cast<qint64>(maxTicks) + 2) {
            continue;  // far too fine: not worth enumerating
        }
        times = TimesOf(step, fromMs, toMs, maxTicks);
        chosen = &step;
        if (static_cast<int>(times.size()) <= maxTicks) {
            break;
        }
    }
    std::vector<TimeTick> ticks;
    for (const QDateTime& time : times) {
        ticks.push_back({time.toMSecsSinceEpoch(), LabelOf(time, *chosen, ticks.empty())});
    }
    return ticks;
}

}  // namespace lumacor
