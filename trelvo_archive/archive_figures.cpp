// What a station's day holds, from the instants and durations of its records.
#include "archive_figures.h"

#include <algorithm>
#include <cmath>

#include "trelvo.h"

namespace archive {

day_figures figure_day(std::vector<record_span> spans, long long day) {
    day_figures f;
    f.records = spans.size();
    const auto untimed = std::remove_if(spans.begin(), spans.end(), [](const record_span &r) {
        return !std::isfinite(r.duration) || !(r.duration > 0.0);
    });
    f.untimed = static_cast<std::uint64_t>(spans.end() - untimed);
    spans.erase(untimed, spans.end());
    if (spans.empty())
        return f;
    std::stable_sort(spans.begin(), spans.end(), [](const record_span &a, const record_span &b) {
        return a.instant < b.instant;
    });
    f.any_timed = true;
    f.first = spans.front().instant;
    f.last = spans.back().instant;

    // Times within the day count from its start, so that sums keep their fractions.
    const long long origin = day * Trelvo::TRELVO::SECS_PER_DAY;
    const double day_end = Trelvo::TRELVO::SECS_PER_DAY;
    // Records carry whole seconds: a run of records without a gap between them covers its
    // whole span, also the fractions of a second between one record's end and the next start.
    record_span reach = spans.front(); // the record that reaches furthest in the run
    double run_start = static_cast<double>(reach.instant - origin);
    double run_end = run_start + reach.duration;
    auto close_run = [&]() {
        const double from = std::max(run_start, 0.0);
        const double to = std::min(run_end, day_end);
        if (to > from)
            f.covered += to - from;
    };
    for (std::size_t i = 1; i < spans.size(); ++i) {
        const record_span &r = spans[i];
        const double start = static_cast<double>(r.instant - origin);
        const long long step = r.instant - reach.instant;
        if (Trelvo::classify_step(step, reach.duration) == Trelvo::step_kind::GAP) {
            f.gaps.push_back(
                {reach.instant, r.instant, step, static_cast<double>(step) - reach.duration});
            close_run();
            run_start = start;
            run_end = start + r.duration;
            reach = r;
        } else if (start + r.duration > run_end) {
            run_end = start + r.duration;
            reach = r;
        }
    }
    close_run();
    return f;
}

double covered_share(const day_figures &f) {
    return std::min(1.0, std::max(0.0, f.covered / Trelvo::TRELVO::SECS_PER_DAY));
}

} // namespace archive
