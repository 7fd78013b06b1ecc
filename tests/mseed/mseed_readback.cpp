// Test fixtures for trelvo_mseed: miniSEED read back with libmseed, expected segments from the
// reading library.
#include "mseed_readback.h"

#include <libmseed.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <tuple>

#include "trelvo.h"

namespace msfix {

namespace {

// Joins the four codes as NET.STA.LOC.CHAN, the same form expected_segments builds, so ids from
// both sides compare as plain strings.
std::string id_of(const char *net, const char *sta, const char *loc, const char *chan) {
    return std::string(net) + "." + sta + "." + loc + "." + chan;
}

// Only 32-bit integer samples are taken. Any other type records a non-fatal failure and yields an
// empty vector, so the test goes on and the mismatch shows up in the segment comparison.
std::vector<std::int32_t> samples_of(const void *data, std::int64_t count, char type) {
    if (type != 'i') {
        ADD_FAILURE() << "samples of type " << type << ", not integers";
        return {};
    }
    const auto *p = static_cast<const std::int32_t *>(data);
    return std::vector<std::int32_t>(p, p + count);
}

// Start is in microseconds. The result is where the next sample would fall: start 0, 512 samples
// at 20 Hz gives 25600000.
long long due(const Segment &s) {
    return s.start + std::llround(static_cast<double>(s.samples.size()) * 1e6 / s.rate);
}

char band(double f) {
    // Written out again here, from the man page's table, rather than taken from the tool.
    const struct {
        double from;
        bool inclusive;
        char code;
    } bands[] = {{1000, true, 'F'},    {250, true, 'C'},     {80, true, 'H'},
                 {10, true, 'B'},      {1, false, 'M'},      {0.1, false, 'L'},
                 {0.01, false, 'V'},   {0.001, true, 'U'},   {0.0001, true, 'R'},
                 {0.00001, true, 'P'}, {0.000001, true, 'T'}};
    // The first threshold the rate reaches wins, with '>=' for inclusive entries and '>' for the
    // others: 20 Hz gives 'B', 2.5 Hz 'M', exactly 1 Hz 'L', and anything below every entry 'Q'.
    for (const auto &b : bands)
        if (b.inclusive ? f >= b.from : f > b.from)
            return b.code;
    return 'Q';
}

// NaN, or a rounded value outside what the encoding carries, becomes -32768. Otherwise std::round
// rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
std::int32_t expected_value(double v, Carried c) {
    if (std::isnan(v))
        return -32768;
    const double r = std::round(v);
    return r < c.low || r > c.high ? -32768 : static_cast<std::int32_t>(r);
}

// Appends each message text, with no separator, to the std::string passed as context.
void capture(const Trelvo::message &m, void *context) {
    *static_cast<std::string *>(context) += m.text;
}

} // namespace

// Reads every record with autodetected length, skipping non-data and unpacking samples. Any stop
// other than end of file records a failure but keeps the records already read.
std::vector<MsRecord> read_records(const std::string &path) {
    std::vector<MsRecord> out;
    MSFileParam *file = nullptr;
    MSRecord *msr = nullptr;
    int rc;
    while ((rc = ms_readmsr_r(&file, &msr, path.c_str(), 0, nullptr, nullptr, 1, 1, 0)) ==
           MS_NOERROR) {
        MsRecord r;
        r.id = id_of(msr->network, msr->station, msr->location, msr->channel);
        r.quality = msr->dataquality;
        r.length = msr->reclen;
        r.encoding = msr->encoding;
        r.start = msr->starttime;
        r.rate = msr_samprate(msr);
        r.samples = samples_of(msr->datasamples, msr->numsamples, msr->sampletype);
        out.push_back(std::move(r));
    }
    if (rc != MS_ENDOFFILE)
        ADD_FAILURE() << path << ": libmseed read error " << rc << " (" << ms_errorstr(rc)
                      << ") after " << out.size() << " records";
    // The call with a null file name releases the reader state and last record, and it runs after
    // an error too.
    ms_readmsr_r(&file, &msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
    return out;
}

// Each record joins the latest segment with the same id, searched from the back so interleaved
// channels still join. It joins only when the rates are exactly equal and it starts within half a
// sample period of where that segment is due: 0.5e6/20 = 25000 µs at 20 Hz. Otherwise it opens a
// new segment.
std::vector<Segment> join_records(const std::vector<MsRecord> &records) {
    std::vector<Segment> out;
    for (const MsRecord &r : records) {
        Segment *last = nullptr;
        for (auto s = out.rbegin(); s != out.rend() && last == nullptr; ++s)
            if (s->id == r.id)
                last = &*s;
        if (last != nullptr && last->rate == r.rate &&
            std::fabs(static_cast<double>(r.start - due(*last))) < 0.5e6 / r.rate) {
            last->samples.insert(last->samples.end(), r.samples.begin(), r.samples.end());
            continue;
        }
        out.push_back({r.id, r.start, r.rate, r.samples});
    }
    return out;
}

std::vector<Segment> read_traces(const std::string &path) {
    MSTraceGroup *group = nullptr;
    // The -1.0 tolerances select libmseed's defaults, and dataquality 0 keeps quality codes from
    // splitting traces. The group is freed on both paths.
    const int rc = ms_readtraces(&group, path.c_str(), 0, -1.0, -1.0, 0, 1, 1, 0);
    std::vector<Segment> out;
    if (rc != MS_NOERROR) {
        ADD_FAILURE() << path << ": ms_readtraces gave " << rc << " (" << ms_errorstr(rc) << ")";
    } else {
        for (MSTrace *t = group->traces; t != nullptr; t = t->next)
            out.push_back({id_of(t->network, t->station, t->location, t->channel), t->starttime,
                           t->samprate, samples_of(t->datasamples, t->numsamples, t->sampletype)});
    }
    mst_freegroup(&group);
    return out;
}

// Range of values each encoding holds: the full int16 and int32 ranges, ±2^30 for steim1, and
// ±2^28 for any other name.
Carried carried(const std::string &encoding) {
    if (encoding == "int16")
        return {-32768.0, 32767.0};
    if (encoding == "int32")
        return {-2147483648.0, 2147483647.0};
    if (encoding == "steim1")
        return {-1073741824.0, 1073741823.0};
    return {-268435456.0, 268435455.0};
}

// State from one record to the next persists across files, so a file that continues the previous
// one in time extends its segments. A record continues only with equal ids and rate and a
// CONTINUOUS step judged against the previous record's duration.
std::vector<Segment> expected_segments(const std::vector<std::string> &inputs, const Naming &naming,
                                       bool split_days, Carried carried) {
    std::vector<Segment> out;
    // Indexes rather than pointers, because push_back on out may reallocate.
    std::array<std::size_t, 3> current{}; // index in out of each channel's segment
    bool have_previous = false;
    std::array<std::string, 3> previous_ids;
    double previous_rate = 0.0;
    long long previous_instant = 0;
    double previous_duration = 0.0;
    long long segment_start = 0; // whole seconds
    std::uint64_t offset = 0;    // samples since segment_start
    long long day = 0;           // of the pieces going on
    for (const std::string &path : inputs) {
        Trelvo::TRELVO_arguments arguments;
        arguments.m_quiet = true;
        const std::unique_ptr<Trelvo::TRELVO> reader(Trelvo::detect(path.c_str(), &arguments));
        const double rate = reader->get_frequency();
        const std::size_t length = reader->get_length();
        std::array<std::string, 3> ids;
        const char *orientations = "ZNE";
        for (std::size_t c = 0; c < 3; ++c) {
            const std::string station =
                naming.station.empty() ? std::string(1, reader->get_station()) : naming.station;
            const std::string channel = naming.channels[c].empty()
                                            ? std::string{band(rate), 'H', orientations[c]}
                                            : naming.channels[c];
            ids[c] = naming.network + "." + station + "." + naming.location + "." + channel;
        }
        while (reader->getdata() != -1) {
            // The record instant is truncated to whole seconds, so segments start on a whole
            // second until split by day.
            const long long instant = static_cast<long long>(reader->get_rectime(0));
            const bool continues =
                have_previous && ids == previous_ids && rate == previous_rate &&
                Trelvo::classify_step(Trelvo::adjusted_step(previous_instant, instant),
                                      previous_duration) == Trelvo::step_kind::CONTINUOUS;
            if (!continues) {
                segment_start = instant;
                offset = 0;
            }
            // offset keeps counting over continued records, so each sample's time comes from the
            // segment start and does not pile up rounding: record two's first sample at 20 Hz is
            // offset 512, 25.6 s in.
            for (std::size_t i = 0; i < length; ++i, ++offset) {
                const Trelvo::sub_instant at =
                    Trelvo::sample_instant(segment_start, offset, rate, 1000000);
                const long long micros = at.seconds * 1000000 + at.fraction;
                const long long sample_day = Trelvo::floor_div(at.seconds, 86400);
                // floor_div keeps negative seconds on the earlier day. Example: a segment from
                // 86390 at 20 Hz reaches day 1 at offset 200 (86400 s), so with split_days three
                // new segments start at 86400000000 µs.
                if ((i == 0 && !continues) || (split_days && sample_day != day)) {
                    day = sample_day;
                    for (std::size_t c = 0; c < 3; ++c) {
                        current[c] = out.size();
                        out.push_back({ids[c], micros, rate, {}});
                    }
                }
                for (std::size_t c = 0; c < 3; ++c)
                    out[current[c]].samples.push_back(
                        expected_value(reader->current[c][i], carried));
            }
            have_previous = true;
            previous_ids = ids;
            previous_rate = rate;
            previous_instant = instant;
            // Stored so the next record is judged against this record's duration.
            previous_duration = Trelvo::record_duration(length, rate);
        }
    }
    return out;
}

// The listing of both lists is built first so every failure carries it. Ids, starts and rates are
// compared exactly, then the first differing sample is named.
testing::AssertionResult same_segments(const std::vector<Segment> &got,
                                       const std::vector<Segment> &want) {
    std::ostringstream listing;
    for (const auto *list : {&got, &want}) {
        listing << (list == &got ? "\n  got:" : "\n  want:");
        for (const Segment &s : *list)
            listing << "\n    " << s.id << " " << micros_text(s.start) << " " << s.rate << " Hz "
                    << s.samples.size() << " samples";
    }
    if (got.size() != want.size())
        return testing::AssertionFailure()
               << got.size() << " segments, want " << want.size() << listing.str();
    for (std::size_t k = 0; k < got.size(); ++k) {
        const Segment &g = got[k];
        const Segment &w = want[k];
        if (g.id != w.id || g.start != w.start || g.rate != w.rate ||
            g.samples.size() != w.samples.size())
            return testing::AssertionFailure() << "segment " << k << " differs" << listing.str();
        // Sizes were checked equal above, so the range of want is long enough.
        const auto diff = std::mismatch(g.samples.begin(), g.samples.end(), w.samples.begin());
        if (diff.first != g.samples.end())
            return testing::AssertionFailure()
                   << "segment " << k << " (" << g.id << " " << micros_text(g.start) << "): sample "
                   << (diff.first - g.samples.begin()) << " is " << *diff.first << ", want "
                   << *diff.second;
    }
    return testing::AssertionSuccess();
}

// Orders by id then start, keeping input order for ties, so a comparison does not depend on how
// channels interleave.
std::vector<Segment> sorted(std::vector<Segment> segments) {
    std::stable_sort(segments.begin(), segments.end(), [](const Segment &a, const Segment &b) {
        return std::tie(a.id, a.start) < std::tie(b.id, b.start);
    });
    return segments;
}

// floor_div keeps the fraction in 0..999999: -1 µs gives second -1 and fraction 999999.
std::string micros_text(long long micros) {
    const long long seconds = Trelvo::floor_div(micros, 1000000);
    return Trelvo::utc_text_micros(seconds, static_cast<long>(micros - seconds * 1000000));
}

std::string library_messages(const std::string &path) {
    std::string text;
    // The sink and throwing mode are set before detect, so messages from opening the file are
    // caught too. A fatal error then ends the read, and its text is appended last.
    Trelvo::set_message_sink(capture, &text);
    Trelvo::set_fatal_throws(true);
    try {
        Trelvo::TRELVO_arguments arguments;
        arguments.m_quiet = true;
        const std::unique_ptr<Trelvo::TRELVO> reader(Trelvo::detect(path.c_str(), &arguments));
        while (reader->getdata() != -1) {
        }
    } catch (const Trelvo::fatal_error &e) {
        text += e.what();
    }
    Trelvo::set_fatal_throws(false);
    Trelvo::set_message_sink(nullptr, nullptr);
    return text;
}

} // namespace msfix
