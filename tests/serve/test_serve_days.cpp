// trelvo_serve's station-days against trelvo_archive's: the carry each day takes from the days
// before it, and a part of a day converted for a cold request, on an archive whose records lag
// their whole-second time words, indexed by trelvo_archive --index itself.
#include <map>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "archive_fixtures.h"
#include "fixtures.h"
#include "mseed_readback.h"
#include "run_tool.h"
#include "serve_process.h"
#include "trelvo.h"

namespace {

constexpr char DATASELECT[] = "/fdsnws/dataselect/1/query";
constexpr char CHANNELS[][4] = {"BHE", "BHN", "BHZ"};

// Station Q's files from 2014-08-19 slot 44 to 2014-08-20 slot 1, without a missing half-hour:
// records on one 25.6 s grid 0.8 s after the 19th's midnight, each in the file of the half-hour
// it begins in. Their time words lag them by 0 to 0.9 s, so a conversion that begins at slot 46
// (as a one-shot conversion of the 20th's inputs does) counts other instants than one that
// carries the segment begun at slot 44.
class ServeDays : public testing::Test {
protected:
    void SetUp() override {
        const long long grid = Trelvo::days_from_civil(2014, 8, 19) * 864000 + 8;
        const auto first_in = [&](long long g) {
            const long long tenths = g * 18000 - 8;
            return static_cast<int>(tenths <= 0 ? 0 : (tenths + 255) / 256);
        };
        for (const auto &place :
             {std::pair<int, int>{19, 44}, {19, 45}, {19, 46}, {19, 47}, {20, 0}, {20, 1}}) {
            fixture::half_hour h;
            h.day = place.first;
            h.slot = place.second;
            const long long g = (h.day - 19) * 48 + h.slot;
            h.grid_tenths = grid;
            h.first = first_in(g);
            h.records = first_in(g + 1) - h.first;
            h.gz = h.slot == 45;
            inputs_.push_back(fixture::write_half_hour(root(), h));
            samples_ += static_cast<std::size_t>(h.records) * 512 * 3;
        }
        const fixture::RunResult index = fixture::run_tool({TRELVO_ARCHIVE, "--index", root()});
        ASSERT_EQ(index.status, 0) << index.err;
        const fixture::RunResult sds =
            fixture::run_tool({TRELVO_ARCHIVE, "--sds", sds_root(), root()});
        ASSERT_EQ(sds.status, 0) << sds.err;
    }
    std::string root() const { return dir_.path("archive"); }
    std::string sds_root() const { return dir_.path("sds"); }
    std::vector<std::string> args() const {
        return {root(), "--cache-dir", dir_.root(), "--page", TRELVO_SERVE_PAGE};
    }
    // trelvo_archive's day files of a day of August 2014, channel by channel.
    std::string archive_day(int day) const {
        std::string bytes;
        for (const char *c : CHANNELS)
            bytes += fixture::read_file(sds_root() + "/2014/XX/Q/" + c + ".D/XX.Q.." + c +
                                        ".D.2014." + std::to_string(212 + day));
        return bytes;
    }
    std::vector<msfix::MsRecord> records_of(const std::string &bytes, const std::string &name) {
        fixture::write_file(dir_.path(name), bytes);
        return msfix::read_records(dir_.path(name));
    }
    fixture::TempDir dir_;
    std::vector<std::string> inputs_;
    std::size_t samples_ = 0;
};

TEST_F(ServeDays, EachDayIsTrelvoArchivesDayFilesAndTogetherEverySampleOnce) {
    fixture::server_process s(TRELVO_SERVE, args());
    std::vector<msfix::MsRecord> both;
    for (const int day : {20, 19}) {
        const std::string target = std::string(DATASELECT) + "?start=2014-08-" +
                                   std::to_string(day) + "&end=2014-08-" + std::to_string(day + 1);
        const fixture::http_response r = fixture::get(s.port(), target);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_TRUE(fixture::same_bytes(r.body, archive_day(day))) << day;
        for (const msfix::MsRecord &rec : records_of(r.body, "day" + std::to_string(day)))
            both.push_back(rec);
    }
    std::size_t count = 0;
    for (const msfix::MsRecord &rec : both)
        count += rec.samples.size();
    EXPECT_EQ(count, samples_);
    EXPECT_TRUE(msfix::same_segments(
        msfix::sorted(msfix::join_records(both)),
        msfix::sorted(msfix::expected_segments(inputs_, msfix::Naming(), true))));
}

// A sample of a channel: its instant in microseconds and its value.
using channel_sample = std::pair<std::string, std::pair<long long, std::int32_t>>;

std::set<channel_sample> samples_of(const std::vector<msfix::MsRecord> &records) {
    std::set<channel_sample> out;
    for (const msfix::MsRecord &r : records)
        for (std::size_t i = 0; i < r.samples.size(); ++i)
            out.insert({r.id,
                        {r.start + static_cast<long long>(static_cast<double>(i) * 1e6 / r.rate),
                         r.samples[i]}});
    return out;
}

struct part_case {
    const char *name;
    const char *from; // on 2014-08-20 (or the 19th: "19T...")
    const char *to;
};

// Cold requests that the day is not converted for: the inputs they reach alone, from where
// the day's conversion stands at the first of them.
const part_case PART_CASES[] = {
    {"the_days_first_input", "19T22:00:00", "19T22:10:00"},
    {"the_borrowed_input_and_the_days_first", "20T00:00:00", "20T00:05:00"},
    {"an_input_after_others", "20T00:40:00", "20T00:50:00"},
    {"reaching_into_the_next_input", "20T00:29:00", "20T00:31:00"},
    {"the_day_before_its_last_input", "19T23:20:00", "19T23:40:00"},
};

class ServeDayPart : public ServeDays, public testing::WithParamInterface<part_case> {};

TEST_P(ServeDayPart, HoldsTheDayFilesSamplesOfTheWindowAtTheirInstants) {
    const part_case &c = GetParam();
    const std::string from = std::string("2014-08-") + c.from;
    const std::string to = std::string("2014-08-") + c.to;
    fixture::server_process s(TRELVO_SERVE, args());
    const fixture::http_response r =
        fixture::get(s.port(), std::string(DATASELECT) + "?start=" + from + "&end=" + to);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::set<channel_sample> got = samples_of(records_of(r.body, "part"));
    const int day = c.from[1] == '0' ? 20 : 19;
    const std::set<channel_sample> all = samples_of(records_of(archive_day(day), "whole"));
    double from_s = 0, to_s = 0;
    ASSERT_TRUE(Trelvo::parse_utc_text(from + "Z", from_s));
    ASSERT_TRUE(Trelvo::parse_utc_text(to + "Z", to_s));
    const auto from_us = static_cast<long long>(from_s) * 1000000;
    const auto to_us = static_cast<long long>(to_s) * 1000000;
    std::set<channel_sample> want;
    for (const channel_sample &x : all)
        if (x.second.first >= from_us && x.second.first < to_us)
            want.insert(x);
    ASSERT_FALSE(want.empty());
    for (const channel_sample &x : got)
        EXPECT_EQ(all.count(x), 1u) << x.first << " " << msfix::micros_text(x.second.first);
    for (const channel_sample &x : want)
        EXPECT_EQ(got.count(x), 1u) << x.first << " " << msfix::micros_text(x.second.first);
}

INSTANTIATE_TEST_SUITE_P(Rows, ServeDayPart, testing::ValuesIn(PART_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// The command line's refusals, as trelvo_mseed words them for the codes it shares: exit status
// 2, the message, then the usage.
struct command_case {
    const char *name;
    std::vector<std::string> words;
    const char *message;
};

const command_case COMMAND_CASES[] = {
    {"network", {"--network", "x-y"}, "--network must be 1 or 2 upper-case letters or digits: x-y"},
    {"location",
     {"--location", "ABC"},
     "--location must be empty or 1 or 2 upper-case letters or digits: ABC"},
    {"channels",
     {"--channels", "BHZ,BHZ,BHE"},
     "--channels must be three different codes of 3 upper-case letters or digits, separated by "
     "commas: BHZ,BHZ,BHE"},
    {"codes_in_the_tables_order",
     {"--channels", "B", "--location", "ABC", "--network", "x-y"},
     "--network must be 1 or 2 upper-case letters or digits: x-y"},
    {"network_twice", {"--network", "XX", "--network", "YY"}, "--network given more than once"},
    {"threads_after_codes",
     {"--threads", "0", "--network", "XY"},
     "--threads takes a whole number from 1 to 256: 0"},
};

class ServeCommandLine : public testing::TestWithParam<command_case> {};

TEST_P(ServeCommandLine, RefusesWithTheMessageAndStatus2) {
    const command_case &c = GetParam();
    fixture::TempDir dir;
    std::vector<std::string> argv = {TRELVO_SERVE, dir.root()};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const fixture::RunResult r = fixture::run_tool(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "Error: " + std::string(c.message) + "\n");
    EXPECT_EQ(r.err.compare(r.err.find('\n') + 1, 8 + std::string(TRELVO_SERVE).size(),
                            std::string("Usage: ") + TRELVO_SERVE + " "),
              0)
        << r.err;
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Rows, ServeCommandLine, testing::ValuesIn(COMMAND_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(ServeIndex, AMissingIndexEndsWithStatus1AndTheEnginesMessage) {
    fixture::TempDir dir;
    const fixture::RunResult r = fixture::run_tool({TRELVO_SERVE, dir.root()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: can't open index " + dir.root() +
                         "/.trelvo-index.sqlite: unable to open database file\n");
}

} // namespace
