// Tests of a day's figures (covered share and gaps by the library's step rule) and of the
// lines that show them.
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_figures.h"
#include "archive_lines.h"

namespace {

// A day number counts days from 1970-01-01, and MIDNIGHT is that day's first second. Coverage is
// clipped to the day: a record that starts 20 s before the day ends covers 20.0, not 25.6.
constexpr long long DAY = 16301; // 2014-08-19
constexpr long long MIDNIGHT = DAY * 86400;
// This is not a whole number of seconds, so record k of a run starts at k * 25.6 truncated: 0, 25,
// 51, 76. A whole day of 3375 records therefore ends at 86374 + 25.6 = 86399.6.
constexpr double RECORD = 25.6;

// count records of RECORD seconds from start, each at the whole second the reader gives.
std::vector<archive::record_span> run_of(long long start, int count) {
    std::vector<archive::record_span> spans;
    // The product is truncated, not each step: record 3 starts at 76 (from 76.8), where adding a
    // truncated 25 three times would give 75.
    for (int k = 0; k < count; ++k)
        spans.push_back({start + static_cast<long long>(k * RECORD), RECORD});
    return spans;
}

// a is taken by value and b is appended with no sorting and no removal of repeats, so a row can
// give figure_day records twice or out of order.
std::vector<archive::record_span> joined(std::vector<archive::record_span> a,
                                         const std::vector<archive::record_span> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct figures_case {
    const char *name;
    std::vector<archive::record_span> spans;
    double covered;
    // These are compared, in order, with each gap's to field; one_record_missing expects 281, the
    // truncated 11 * 25.6 where its second run begins.
    std::vector<long long> gap_starts; // instants of the records after each gap
};

// A row prints as its name in test listings.
void PrintTo(const figures_case &c, std::ostream *os) { *os << c.name; }

// Instants are whole seconds (25, 51, 76, ... after the first): a run without gaps covers
// from its first instant to the end of its last record.
const figures_case FIGURES_CASES[] = {
    {"whole_day", run_of(MIDNIGHT, 3375), 86374 + RECORD, {}},
    {"one_record_missing",
     joined(run_of(MIDNIGHT, 10), run_of(MIDNIGHT + static_cast<long long>(11 * RECORD), 5)),
     (230 + RECORD) + (102 + RECORD),
     {MIDNIGHT + 281}},
    {"same_records_twice",
     joined(run_of(MIDNIGHT + 600, 4), run_of(MIDNIGHT + 600, 4)),
     76 + RECORD,
     {}},
    {"out_of_order",
     joined(run_of(MIDNIGHT + 7200, 2), run_of(MIDNIGHT, 2)),
     2 * (25 + RECORD),
     {MIDNIGHT + 7200}},
    {"across_midnight", run_of(MIDNIGHT - 10, 2), 15 + RECORD, {}},
    {"into_the_next_day", run_of(MIDNIGHT + 86400 - 20, 1), 20.0, {}},
    {"untimed_only", {{MIDNIGHT, HUGE_VAL}, {MIDNIGHT, HUGE_VAL}}, 0.0, {}},
};

class FigureDay : public ::testing::TestWithParam<figures_case> {};

TEST_P(FigureDay, CoversTheDayAndFindsItsGaps) {
    const figures_case &c = GetParam();
    const archive::day_figures f = archive::figure_day(c.spans, DAY);
    // Every span counts as a record, untimed ones (length HUGE_VAL) included, though they add
    // nothing to covered.
    EXPECT_EQ(f.records, c.spans.size());
    EXPECT_NEAR(f.covered, c.covered, 1e-6);
    std::vector<long long> starts;
    for (const archive::gap_span &g : f.gaps)
        starts.push_back(g.to);
    EXPECT_EQ(starts, c.gap_starts);
}

INSTANTIATE_TEST_SUITE_P(Figures, FigureDay, ::testing::ValuesIn(FIGURES_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// Two runs of 8 records: the first run's last instant is 36000 + 179 (7 * 25.6 truncated), which
// becomes from. The step is the distance between instants, 1800 - 179 = 1621, and missing is 1621
// - 25.6 = 1595.4.
TEST(FigureDay, AGapSaysWhereItIsAndHowMuchIsMissing) {
    const auto spans = joined(run_of(MIDNIGHT + 36000, 8), run_of(MIDNIGHT + 37800, 8));
    const archive::day_figures f = archive::figure_day(spans, DAY);
    ASSERT_EQ(f.gaps.size(), 1U);
    EXPECT_EQ(f.gaps[0].from, MIDNIGHT + 36000 + 179);
    EXPECT_EQ(f.gaps[0].to, MIDNIGHT + 37800);
    EXPECT_EQ(f.gaps[0].step, 1621);
    EXPECT_NEAR(f.gaps[0].missing, 1595.4, 1e-9);
    EXPECT_EQ(archive::gap_line('Q', DAY, f.gaps[0]),
              "gap station=Q day=2014-08-19 from=2014-08-19T10:02:59Z to=2014-08-19T10:30:00Z "
              "step=1621 size=1595.4");
    // covered is 2 * (179 + 25.6) = 409.2 s, which is 0.0047 of 86400; last is the final record's
    // instant 37979 (10:32:59), not its end.
    EXPECT_EQ(archive::day_line('Q', DAY, 2, f, false),
              "day station=Q day=2014-08-19 inputs=2 records=16 untimed=0 covered=0.0047 gaps=1 "
              "status=ok first=2014-08-19T10:00:00Z last=2014-08-19T10:32:59Z");
}

TEST(ShareText, AFullDayOfWholeSecondsReadsOneAndAMissingRecordShows) {
    // Shares are rounded to four decimals: 0.99999 of a full day reads 1.0000, while one record
    // short, 0.99970, still reads below it.
    EXPECT_EQ(archive::share_text((86374 + RECORD) / 86400), "1.0000");
    EXPECT_EQ(archive::share_text(1.0 - RECORD / 86400), "0.9997");
    EXPECT_EQ(archive::share_text(0.0), "0.0000");
}

TEST(Lines, AGroupAndTheTotals) {
    archive::group_result r;
    r.station = 'R';
    r.day = DAY;
    r.inputs = 48;
    r.has_figures = true;
    r.records = 3360;
    r.gaps = 1;
    r.status = archive::group_status::DAMAGED;
    r.action = archive::group_action::WRITTEN;
    // group_line prints seconds to three decimals, so 0.4126 shows as 0.413.
    r.seconds = 0.4126;
    r.output = "out/2014/08/20140819/R140819.dat";
    EXPECT_EQ(archive::group_line(r),
              "group station=R day=2014-08-19 inputs=48 records=3360 gaps=1 status=damaged "
              "action=written seconds=0.413 output=out/2014/08/20140819/R140819.dat");
    // Without figures, records, gaps and status print as dashes even though the copy still holds
    // 3360 and 1.
    archive::group_result planned = r;
    planned.has_figures = false;
    planned.status = archive::group_status::UNKNOWN;
    planned.action = archive::group_action::PLANNED;
    EXPECT_NE(archive::group_line(planned).find(" records=- gaps=- status=- action=planned "),
              std::string::npos);
    // The totals add the inputs of both groups, 96, but take records and gaps only from the group
    // with figures.
    archive::run_totals t;
    t.add(r);
    t.add(planned);
    t.skipped = 3;
    EXPECT_EQ(
        archive::total_line(t),
        "total groups=2 written=1 kept=0 planned=1 ok=0 damaged=1 conflicts=0 failed=0 skipped=3 "
        "inputs=96 records=3360 gaps=1 seconds=0.000");
}

TEST(Lines, ASkippedNameStaysOneLine) {
    // The newline, the backslash and the control byte are escaped, so one skipped name stays one
    // line.
    EXPECT_EQ(archive::skipped_line({"a/b\nc\\d\x01", archive::misfit::CONTROL}),
              "skipped path=a/b\\nc\\\\d\\x01 reason=control");
}

} // namespace
