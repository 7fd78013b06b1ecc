// Planning a station-day's conversion: its group and carry from the index, its version.
#include "serve_days.h"

#include <limits>

#include "archive_groups.h"

namespace serve {

namespace {

// FNV-1a over the words of a version.
void mix(std::uint64_t &h, long long value) {
    // Made unsigned so shifting is defined for negative days; the eight rounds fold in the bytes,
    // least significant first, with the 64-bit FNV prime.
    auto v = static_cast<unsigned long long>(value);
    for (int k = 0; k < 8; ++k) {
        h ^= v & 0xff;
        h *= 1099511628211ULL;
        v >>= 8;
    }
}

// The 64-bit FNV offset basis.
constexpr std::uint64_t FNV_START = 14695981039346656037ULL;
constexpr long long FIRST_DAY = -1000000000LL;

} // namespace

// An input reaches [from, to) when it is timed and its span, widened by REACH_MARGIN on each side,
// overlaps it. The run goes from the first to the last such input, so inputs between them are
// included: with inputs 1 and 3 reaching, inputs 1 to 3 are taken. found stays false when none
// reach.
input_run inputs_reaching(const std::vector<input_reach> &reach, double from, double to) {
    input_run run;
    for (std::size_t k = 0; k < reach.size(); ++k) {
        const input_reach &r = reach[k];
        if (!r.timed || r.first - REACH_MARGIN >= to || r.end + REACH_MARGIN <= from)
            continue;
        if (!run.found)
            run.first = k;
        run.found = true;
        run.last = k;
    }
    return run;
}

day_planner::day_planner(std::string root, mseed::convert_options options)
    : root_(std::move(root)), options_(std::move(options)) {}

day_plan day_planner::plan(catalog &index, char station, long long day, bool with_inputs) {
    day_plan p;
    p.station = station;
    p.day = day;
    // The carry runs back through every day with files: a day without a row has no files of
    // its own, so two such days in a row end the chain (the second has nothing to borrow).
    const std::vector<station_day> rows = index.station_days(station, FIRST_DAY, day + 1);
    // Walks back from the latest earlier row while gaps are at most 2: for day 100 with rows 99,
    // 98, 96 and 93, begin goes to 99, 98 and 96, then stops, since 96 - 93 = 3.
    long long begin = day;
    for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
        if (r->day >= day)
            continue;
        if (begin - r->day > 2)
            break;
        begin = r->day;
    }
    // Rows before begin play no part in any version.
    std::map<long long, long long> updated; // day -> updated_ns, from begin on
    for (const station_day &r : rows)
        if (r.day >= begin)
            updated[r.day] = r.updated_ns;
    // The version of what day d's carry and inputs come from: the rows from begin to d + 1.
    const auto version_through = [&](long long d) {
        // The map yields days in ascending order, so the loop stops at the first beyond d + 1; a
        // change of any updated_ns in that range gives another version.
        std::uint64_t h = FNV_START;
        for (const auto &u : updated) {
            if (u.first > d + 1)
                break;
            mix(h, u.first);
            mix(h, u.second);
        }
        return h;
    };
    p.version = version_through(day);
    // Without inputs only the version is made, enough to look the day up in the cache.
    if (!with_inputs)
        return p;

    std::vector<std::string> paths;
    std::map<std::string, input_reach> reach_of;
    // Files from the day before begin through day + 1 are listed, each keeping its times under its
    // full path.
    for (const archive_index::file_row &f : index.station_files(station, begin - 1, day + 1)) {
        const std::string full = root_ + "/" + f.path;
        paths.push_back(full);
        input_reach r;
        r.timed = f.timed;
        r.first = f.first_instant;
        r.end = f.end_instant;
        reach_of[full] = r;
    }
    archive::selection chosen;
    chosen.stations = std::string(1, station);
    chosen.has_from = true;
    chosen.from = begin;
    chosen.has_to = true;
    chosen.to = day;
    std::vector<archive::skipped_file> skipped;
    const std::vector<archive::group> groups =
        archive::group_files_borrowing(paths, chosen, skipped);
    const std::string code = mseed::station_from_letter(station);
    mseed::segment_carry carry;
    const mseed::sds_day *before = nullptr;
    std::vector<mseed::sds_day> days;
    days.reserve(groups.size());
    for (const archive::group &g : groups) {
        mseed::sds_day d;
        d.day = g.day;
        d.inputs = g.inputs;
        d.next_begins = g.lends_from;
        days.push_back(std::move(d));
    }
    // carry_into moves the carry from the previous group's day to this one; for each earlier day,
    // follow_day gives the carry that day leaves.
    for (const mseed::sds_day &d : days) {
        if (before != nullptr)
            carry = mseed::carry_into(*before, d.day, carry);
        if (d.day == day) {
            p.has_inputs = true;
            p.sds = d;
            p.carry_in = carry;
            break;
        }
        // made_ keeps, per station-day, the carry it leaves and the version it was computed from.
        // A match skips reading the day again; a changed version computes it anew.
        const std::pair<char, long long> key{station, d.day};
        const std::uint64_t v = version_through(d.day);
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto m = made_.find(key);
            if (m != made_.end() && m->second.first == v) {
                carry = m->second.second;
                known = true;
            }
        }
        if (!known) {
            // Runs outside the lock, so reading a day does not hold up other plans.
            carry = mseed::follow_day(d, options_, code, carry).carry;
            std::lock_guard<std::mutex> lock(mutex_);
            made_[key] = {v, carry};
        }
        // Points into days, which is not resized inside this loop.
        before = &d;
    }
    // An input missing from reach_of gets a default-constructed reach from operator[]. When no
    // group is the requested day, has_inputs stays false and reach stays empty.
    for (const std::string &input : p.sds.inputs)
        p.reach.push_back(reach_of[input]);
    return p;
}

} // namespace serve
