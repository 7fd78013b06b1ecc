// SDS days: a day's window, its conversion's options and the carry handed to the next day.
#include "mseed_engine.h"

#include "trelvo.h"

namespace mseed {

time_window day_window(long long day) {
    // The window runs from the day's first microsecond up to, but not including, the next day's
    // first, so consecutive days share a boundary and never overlap.
    const long long day_micros = static_cast<long long>(Trelvo::TRELVO::SECS_PER_DAY) * MICROS;
    time_window w;
    w.from = day * day_micros;
    w.to = (day + 1) * day_micros;
    return w;
}

convert_options sds_day_options(const convert_options &options, const std::string &station,
                                long long day, const segment_carry &carry_in,
                                std::size_t next_begins) {
    // Copies the caller's options and overrides only the per-day fields, leaving the rest shared
    // by every day.
    convert_options o = options;
    o.station = station;
    o.window = day_window(day);
    o.carry_in = carry_in;
    o.carry_before = next_begins;
    return o;
}

convert_report follow_day(const sds_day &day, const convert_options &options,
                          const std::string &station, const segment_carry &carry_in) {
    return follow_carry(day.inputs,
                        sds_day_options(options, station, day.day, carry_in, day.next_begins));
}

segment_carry carry_into(const sds_day &before, long long day, const segment_carry &made) {
    // The carry passes only to the directly following day: with before.day 5, day 6 receives made,
    // while day 7 starts from an empty carry.
    return before.day + 1 == day ? made : segment_carry();
}

} // namespace mseed
