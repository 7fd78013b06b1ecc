// A group's counts come from the combine's own read: records, gaps, status and messages equal
// those of a look at every input first (the scan over every record) followed by the combine of
// the readable inputs, on groups with gaps, overlaps, damage and unreadable files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_figures.h"
#include "archive_fixtures.h"
#include "archive_work.h"

namespace {

using fixture::Form;
using fixture::half_hour;

enum class spoil { NONE, CUT_GZIP, UNREADABLE };

struct input_row {
    half_hour h;
    spoil how = spoil::NONE;
};

struct one_pass_case {
    const char *name;
    archive::group_status status;
    std::vector<input_row> inputs;
    bool sort = false;
    bool dedupe = false;
};

void PrintTo(const one_pass_case &c, std::ostream *os) { *os << c.name; }

half_hour at(int slot, int records, Form form = Form::BINARY, bool gz = false, int first = 0) {
    half_hour h;
    h.slot = slot;
    h.records = records;
    h.form = form;
    h.gz = gz;
    h.first = first;
    return h;
}

const one_pass_case CASES[] = {
    {"contiguous", archive::group_status::OK, {{at(20, 6)}, {at(21, 6, Form::TEXT)}}},
    {"gaps_inside_and_between",
     archive::group_status::OK,
     {{at(20, 6, Form::BINARY, false, 10)}, {at(22, 6)}, {at(23, 3)}}},
    // 80 records of 25.6 s run past the half hour into the next file's.
    {"overlaps", archive::group_status::OK, {{at(20, 80)}, {at(21, 6, Form::TEXT, true)}}},
    {"damaged_gzip",
     archive::group_status::DAMAGED,
     {{at(20, 30, Form::BINARY, true), spoil::CUT_GZIP}, {at(21, 6)}}},
    {"unreadable_among_others",
     archive::group_status::DAMAGED,
     {{at(20, 6)}, {at(21, 6), spoil::UNREADABLE}, {at(22, 6)}}},
    {"unreadable_first",
     archive::group_status::DAMAGED,
     {{at(20, 6), spoil::UNREADABLE}, {at(21, 2)}}},
    {"sorted_with_overlaps_and_unreadable",
     archive::group_status::DAMAGED,
     {{at(22, 6, Form::TEXT, true)}, {at(21, 6), spoil::UNREADABLE}, {at(20, 80)}},
     true},
    // The cut file gives no header line: the combine refuses it, and reads no record.
    {"sorted_refused",
     archive::group_status::FAILED,
     {{at(22, 6, Form::TEXT, true)},
      {at(21, 6), spoil::UNREADABLE},
      {at(20, 30, Form::BINARY, true), spoil::CUT_GZIP}},
     true},
    {"deduped_overlaps",
     archive::group_status::OK,
     {{at(20, 80)}, {at(21, 6)}, {at(20, 80, Form::TEXT)}},
     true,
     true},
};

class OnePass : public testing::TestWithParam<one_pass_case> {
protected:
    OnePass() { Trelvo::set_fatal_throws(true); }
    ~OnePass() override { Trelvo::set_fatal_throws(false); }
    fixture::TempDir dir;
};

TEST_P(OnePass, CountsStatusAndMessagesAreThoseOfTwoPasses) {
    const one_pass_case &c = GetParam();
    archive::combine_job job;
    job.day = 16301; // 2014-08-19
    job.station = 'Q';
    job.options.sort = c.sort;
    job.options.dedupe = c.dedupe;
    int k = 0;
    for (const input_row &in : c.inputs) {
        // The same half-hour twice gets a folder of its own.
        const std::string root = dir.path("raw" + std::to_string(k++));
        const std::string path = fixture::write_half_hour(root, in.h);
        if (in.how == spoil::UNREADABLE)
            fixture::write_file(path, fixture::unreadable_bytes());
        else if (in.how == spoil::CUT_GZIP)
            fixture::write_file(path, fixture::cut_gzip(fixture::read_file(path)));
        job.inputs.push_back(path);
    }

    // Two passes: every input scanned, then the readable ones combined.
    std::string two_pass_text;
    archive::day_figures two_pass;
    std::string two_pass_output;
    {
        archive::kept_messages said;
        const archive::input_scan scan = archive::scan_inputs(
            job.inputs, archive::scan_reach::EVERY_RECORD, archive::scan_messages::DROPPED, said);
        two_pass = archive::figure_day(scan.spans, job.day);
        const std::string out = dir.path("two/day.dat");
        fixture::write_file(out, "");
        combine::combine_files(scan.readable, out, job.options);
        two_pass_text = archive::shown_text(said.take(), true);
        two_pass_output = fixture::read_file(out);
    }

    archive::kept_messages said;
    job.output = dir.path("one/day.dat");
    const archive::group_result r = archive::combine_group(job, said);
    EXPECT_TRUE(r.has_figures);
    EXPECT_EQ(r.records, two_pass.records);
    EXPECT_EQ(r.gaps, two_pass.gaps.size());
    EXPECT_EQ(r.status, c.status) << two_pass_text;
    EXPECT_GT(r.records, 0U);
    EXPECT_EQ(archive::shown_text(said.take(), true), two_pass_text) << two_pass_text;
    if (r.action == archive::group_action::WRITTEN) {
        EXPECT_EQ(fixture::read_file(job.output), two_pass_output);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OnePass, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<one_pass_case> &i) {
                             return i.param.name;
                         });

// The observer sees every record read, also those a window leaves out, with its samples.
TEST(OnePassObserver, SeesEveryRecordReadWithItsSamples) {
    fixture::TempDir dir;
    const half_hour h = at(20, 6);
    const std::string path = fixture::write_half_hour(dir.path("raw"), h);
    const fixture::FileLayout layout = fixture::half_hour_layout(h);
    const Trelvo::thread_message_sink quiet(nullptr, nullptr);
    for (bool windowed : {false, true}) {
        combine::options o;
        if (windowed) {
            o.has_start = true;
            o.start = static_cast<double>(fixture::half_hour_instant(h, 4));
        }
        std::vector<combine::record_seen> seen;
        std::vector<double> firsts;
        o.on_record = [&](const combine::record_seen &s) {
            seen.push_back(s);
            firsts.push_back(s.sample(2, 511));
        };
        ASSERT_EQ(combine::combine_files({path}, dir.path("out.dat"), o), combine::outcome::OK);
        ASSERT_EQ(seen.size(), 6U) << windowed;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].input, 0U);
            EXPECT_EQ(seen[i].station, 'Q');
            EXPECT_EQ(seen[i].frequency, 20.0);
            EXPECT_TRUE(seen[i].timed);
            EXPECT_EQ(seen[i].samples, 512U);
            EXPECT_DOUBLE_EQ(seen[i].duration, 25.6);
            EXPECT_EQ(seen[i].instant, fixture::half_hour_instant(h, static_cast<int>(i)));
            EXPECT_EQ(seen[i].time_words[0], layout.records[i].time0);
            EXPECT_EQ(seen[i].time_words[1], layout.records[i].time1);
            EXPECT_EQ(firsts[i], layout.records[i].samples[2][511]);
        }
    }
}

} // namespace
