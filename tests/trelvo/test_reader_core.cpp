// Reader core: the record stream with look-ahead, joining, gap counting and reports, the
// damage rule, header evaluation and construction failures, over records served from memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "fixtures.h"
#include "trelvo.h"

namespace {

using fixture::make_record;
using fixture::Record;

// A reader whose form is a list of records in memory, ending cleanly or on damage.
class MemoryTRELVO : public Trelvo::TRELVO {
public:
    // Re-exposes the protected read results, so the test tables below can name them.
    static constexpr int END = READ_END;
    static constexpr int DAMAGED = READ_DAMAGED;

    // length and frequency are set after the base constructor has run, with 18 Hz and 512 samples
    // by default.
    MemoryTRELVO(const std::string &path, Trelvo::TRELVO_arguments *args,
                 std::vector<Record> records, int final_result = END, double freq = 18.0,
                 std::size_t len = 512)
        : TRELVO(path.c_str(), args), records_(std::move(records)), final_(final_result) {
        length = len;
        frequency = freq;
    }
    int readcomment() override { return 0; }
    // Counts each call. Once the list is used up it returns final_ every time it is asked. Stored
    // component k goes to the reader's slot micorder[k]. The time words are written only when
    // is_newfile() is true.
    int read(Trelvo::atype &nn, int *rtime) override {
        ++calls;
        if (pos_ == records_.size())
            return final_;
        const Record &r = records_[pos_++];
        for (std::size_t k = 0; k < 3; ++k)
            std::copy(r.samples[k].begin(), r.samples[k].end(), nn[micorder[k]].begin());
        if (is_newfile()) {
            rtime[0] = r.time0;
            rtime[1] = r.time1;
        }
        return READ_RECORD;
    }
    const char *type() override { return "memory"; }
    bool is_binary() const override { return false; }
    using TRELVO::parse_comment;

    int calls = 0;

private:
    std::vector<Record> records_;
    std::size_t pos_ = 0;
    int final_;
};

class ReaderCore : public testing::Test {
protected:
    // The base constructor opens the path, as CannotOpenEndsTheProcess shows, so a file must exist
    // there. Its content is never read, because read() serves the records from memory.
    ReaderCore() : path(dir.path("2014/08/20140819/Q4081920.dat")) {
        fixture::write_file(path, "unused");
        args.m_quiet = true;
        args.m_filetype = Trelvo::TRELVO::FT_NEW;
    }
    std::unique_ptr<MemoryTRELVO> open(std::vector<Record> records, bool concat,
                                       int final_result = MemoryTRELVO::END) {
        args.m_concat = concat;
        return std::make_unique<MemoryTRELVO>(path, &args, std::move(records), final_result);
    }
    fixture::TempDir dir;
    std::string path;
    Trelvo::TRELVO_arguments args;
};

void expect_samples(const Trelvo::atype &got, std::size_t from, const Record &want) {
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < want.samples[c].size(); ++i)
            ASSERT_EQ(got[c][from + i], want.samples[c][i]) << "component " << c << " index " << i;
}

// At 18 Hz a 512-sample record lasts 28.4 s: the gap bound is 30.44 s.
std::vector<Record> contiguous(int n) {
    std::vector<Record> out;
    // Record i starts 28*i seconds in. 28 is within the 30.44 s bound, so each pair of
    // neighbouring records joins.
    for (int i = 0; i < n; ++i)
        out.push_back(make_record(512, i + 1, 10, 28 * i));
    return out;
}

TEST_F(ReaderCore, WithoutLookAheadEachStepReadsOneRecord) {
    auto r = open(contiguous(3), false);
    // Markers in next and in time[2] and time[3] show that without look-ahead the reader never
    // touches them.
    for (auto &c : r->next)
        std::fill(c.begin(), c.end(), 777.0);
    r->time[2] = r->time[3] = 99;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(r->getdata(), 0);
        expect_samples(r->current, 0, contiguous(3)[static_cast<std::size_t>(i)]);
        EXPECT_EQ(r->time[1], 28 * i);
        EXPECT_FALSE(r->extended_data());
    }
    EXPECT_EQ(r->getdata(), -1);
    EXPECT_EQ(r->getdata(), -1);
    EXPECT_EQ(r->next[1][5], 777.0);
    EXPECT_EQ(r->time[2], 99);
    EXPECT_EQ(r->get_timegaps(), 0);
    EXPECT_FALSE(r->ended_on_damage());
    testing::internal::CaptureStderr();
    // Deleting a reader that found no gap writes nothing.
    r.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ReaderCore, LookAheadJoinsContiguousRecords) {
    const auto records = contiguous(3);
    auto r = open(records, true);
    ASSERT_EQ(r->getdata(), 0);
    EXPECT_TRUE(r->extended_data());
    expect_samples(r->current, 0, records[0]);
    expect_samples(r->current, 512, records[1]);
    EXPECT_EQ(r->time[1], 0);
    // With look-ahead, the following record's samples sit at offset 512 of current, and its second
    // word is in time[3].
    EXPECT_EQ(r->time[3], 28);
    ASSERT_EQ(r->getdata(), 0);
    EXPECT_TRUE(r->extended_data());
    expect_samples(r->current, 0, records[1]);
    expect_samples(r->current, 512, records[2]);
    ASSERT_EQ(r->getdata(), 0);
    EXPECT_FALSE(r->extended_data());
    expect_samples(r->current, 0, records[2]);
    EXPECT_EQ(r->time[1], 56);
    EXPECT_EQ(r->getdata(), -1);
    EXPECT_EQ(r->get_timegaps(), 0);
}

struct GapReportCase {
    const char *name;
    std::vector<int> seconds; // second word of each record, minute word 10
    int gaps;
    const char *report;
};

// "one": 0 to 60 is a 60 s gap and 60 to 88 joins, so one gap. "backward_jump": 600 to 0 counts by
// its size, |-600| > 30.
const GapReportCase gap_report_cases[] = {
    {"none", {0, 28, 56}, 0, ""},
    {"one", {0, 60, 88}, 1, "TIMEGAP in data\n"},
    {"two", {0, 60, 120}, 2, "Warning: TIMEGAPs in data\n"},
    {"backward_jump", {600, 0, 28}, 1, "TIMEGAP in data\n"},
};

class GapReport : public ReaderCore, public testing::WithParamInterface<GapReportCase> {};

TEST_P(GapReport, CountsEachPairOnceAndReportsOnDestruction) {
    const GapReportCase &gc = GetParam();
    std::vector<Record> records;
    for (std::size_t i = 0; i < gc.seconds.size(); ++i)
        records.push_back(make_record(512, static_cast<int>(i), 10, gc.seconds[i]));
    auto r = open(records, true);
    std::size_t delivered = 0;
    while (r->getdata() == 0) {
        expect_samples(r->current, 0, records[delivered]);
        // The same rule in whole seconds: a difference of 30 or less joins.
        const bool joined = delivered + 1 < records.size() &&
                            std::abs(gc.seconds[delivered + 1] - gc.seconds[delivered]) <= 30;
        EXPECT_EQ(r->extended_data(), joined) << "record " << delivered;
        if (delivered == 0 && !joined) {
            // After a gap the extension area is left as it was, expected here to be zero at the
            // start.
            EXPECT_EQ(r->current[0][512], 0.0) << "extension area untouched after a gap";
        }
        ++delivered;
    }
    EXPECT_EQ(delivered, records.size());
    EXPECT_EQ(r->get_timegaps(), gc.gaps);
    testing::internal::CaptureStderr();
    r.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), gc.report);
}

INSTANTIATE_TEST_SUITE_P(Cases, GapReport, testing::ValuesIn(gap_report_cases),
                         [](const testing::TestParamInfo<GapReportCase> &i) {
                             return i.param.name;
                         });

TEST_F(ReaderCore, SingleRecordAndEmptyStream) {
    auto one = open(contiguous(1), true);
    ASSERT_EQ(one->getdata(), 0);
    EXPECT_FALSE(one->extended_data());
    EXPECT_EQ(one->getdata(), -1);
    auto none = open({}, true);
    EXPECT_EQ(none->getdata(), -1);
    EXPECT_FALSE(none->ended_on_damage());
}

TEST_F(ReaderCore, OldTypeKeepsTimeWordsAtZeroAndFindsNoGap) {
    // With the old type, the 500 s jump neither stays in the time words nor counts as a gap, and
    // the records still join.
    args.m_filetype = Trelvo::TRELVO::FT_OLD;
    std::vector<Record> records = {make_record(512, 1, 10, 0), make_record(512, 2, 500, 0)};
    auto r = open(records, true);
    ASSERT_EQ(r->getdata(), 0);
    EXPECT_EQ(r->time[0], 0);
    EXPECT_EQ(r->time[1], 0);
    EXPECT_TRUE(r->extended_data());
    EXPECT_EQ(r->get_rectime(0), r->get_rectimenext());
    ASSERT_EQ(r->getdata(), 0);
    EXPECT_EQ(r->getdata(), -1);
    EXPECT_EQ(r->get_timegaps(), 0);
}

struct DamageCase {
    const char *name;
    bool concat;
    int good_records;
    int final_result;
};

const DamageCase damage_cases[] = {
    {"at_once", false, 0, MemoryTRELVO::DAMAGED},
    {"after_one", false, 1, MemoryTRELVO::DAMAGED},
    {"after_three", false, 3, MemoryTRELVO::DAMAGED},
    {"look_ahead_at_once", true, 0, MemoryTRELVO::DAMAGED},
    {"look_ahead_after_one", true, 1, MemoryTRELVO::DAMAGED},
    {"look_ahead_after_three", true, 3, MemoryTRELVO::DAMAGED},
    {"clean_end", false, 2, MemoryTRELVO::END},
    {"look_ahead_clean_end", true, 2, MemoryTRELVO::END},
};

class DamageRule : public ReaderCore, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamageRule, EveryGoodRecordIsDeliveredThenTheStreamEndsForGood) {
    const DamageCase &dc = GetParam();
    const auto records = contiguous(dc.good_records);
    auto r = open(records, dc.concat, dc.final_result);
    for (const Record &want : records) {
        ASSERT_EQ(r->getdata(), 0);
        expect_samples(r->current, 0, want);
        // A record delivered with extended data must not also be flagged as ended on damage.
        EXPECT_FALSE(r->ended_on_damage() && r->extended_data());
    }
    EXPECT_EQ(r->getdata(), -1);
    const int calls = r->calls;
    // Each good record takes one read, and the end takes exactly one more. Later getdata calls
    // return -1 without asking the form again.
    EXPECT_EQ(calls, dc.good_records + 1) << "the form is asked exactly once past the end";
    EXPECT_EQ(r->getdata(), -1);
    EXPECT_EQ(r->getdata(), -1);
    EXPECT_EQ(r->calls, calls) << "the form is not asked again";
    EXPECT_EQ(r->ended_on_damage(), dc.final_result == MemoryTRELVO::DAMAGED);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamageRule, testing::ValuesIn(damage_cases),
                         [](const testing::TestParamInfo<DamageCase> &i) { return i.param.name; });

TEST_F(ReaderCore, ComponentOrderChoosesTheTargetComponent) {
    const auto records = contiguous(2);
    auto r = open(records, false);
    // Stored component 0 lands in current[2], 1 in current[0] and 2 in current[1]. The order (3,
    // 0, 1) is out of range and leaves this one in place.
    r->set_micorder(2, 0, 1);
    r->set_micorder(3, 0, 1); // ignored: the previous order stays
    ASSERT_EQ(r->getdata(), 0);
    for (std::size_t i = 0; i < 512; ++i) {
        ASSERT_EQ(r->current[2][i], records[0].samples[0][i]);
        ASSERT_EQ(r->current[0][i], records[0].samples[1][i]);
        ASSERT_EQ(r->current[1][i], records[0].samples[2][i]);
    }
}

TEST_F(ReaderCore, ParseCommentFillsFieldsOrFallsBackTo18Hz) {
    auto r = open({}, false);
    EXPECT_EQ(r->get_station(), 'Q'); // from the path
    testing::internal::CaptureStderr();
    // An empty header fails with three lines on standard error, sets 18 Hz and leaves the gain at
    // -1.
    EXPECT_FALSE(r->parse_comment(""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Invalid comment line\nCouldn't determine sampling frequency\n"
              "defaulting to 18.0Hz\n");
    EXPECT_EQ(r->get_frequency(), 18.0);
    EXPECT_EQ(r->get_gain(), -1);
    EXPECT_TRUE(r->parse_comment(fixture::header_line('U', 128, "20.5", 'K').c_str()));
    EXPECT_EQ(r->get_frequency(), 20.5);
    EXPECT_EQ(r->get_gain(), 1);
    EXPECT_EQ(r->get_station(), 'K');
    EXPECT_TRUE(r->is_unixtime());
    EXPECT_STREQ(r->get_date_text(), "2014-08-19");
    EXPECT_STREQ(r->get_time_text(), "10:00:00");
    // A header without a date is still accepted. The start of day then falls back to the one taken
    // from the path.
    EXPECT_TRUE(r->parse_comment("!Tidserier 18 1"));
    EXPECT_STREQ(r->get_date_text(), "");
    EXPECT_EQ(r->get_start_of_day(), r->get_path_start_of_day());
}

TEST_F(ReaderCore, CannotOpenEndsTheProcess) {
    const std::string missing = dir.path("missing.dat");
    // Failing to open the file ends the process with status 1, after the gzopen message and "Can't
    // open".
    EXPECT_EXIT(MemoryTRELVO(missing, &args, {}), testing::ExitedWithCode(1),
                fixture::exact("gzopen: No such file or directory\nCan't open " + missing + "\n"));
}

// The first reader of a process that does not yet run in UTC says so; later ones do not.
TEST_F(ReaderCore, TimeZoneIsSetOnceAndAnnounced) {
    // The threadsafe style re-runs the test binary for each death test. The variable set below
    // reaches that child through its inherited environment. The child exits 0 only if TZ is UTC
    // after two readers. The announcement appears once when not quiet and not at all when quiet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("TRELVO_TEST_KEEP_TZ", "1", 1);
    auto two_readers = [this](bool quiet) {
        args.m_quiet = quiet;
        MemoryTRELVO a(path, &args, {});
        MemoryTRELVO b(path, &args, {});
        std::exit(std::getenv("TZ") != nullptr && std::string(std::getenv("TZ")) == "UTC" ? 0 : 2);
    };
    EXPECT_EXIT(two_readers(false), testing::ExitedWithCode(0),
                fixture::exact("Info: setting TZ=UTC\n"));
    EXPECT_EXIT(two_readers(true), testing::ExitedWithCode(0), fixture::exact(""));
    unsetenv("TRELVO_TEST_KEEP_TZ");
}

} // namespace
