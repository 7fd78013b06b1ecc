// End-to-end tests of trelvo_archive --sds on an archive whose last files of a day run past
// midnight: the day files hold what one trelvo_mseed --sds of every input gives, runs are
// incremental (a late file redoes its day and the day it reaches), and the plan through GNU
// parallel writes the same files; a plan's command replaces its day whole, also when two run at
// once or one is killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "archive_runs.h"
#include "mseed_readback.h"
#include "trelvo.h"

namespace {

using fixture::archive_entry;
using fixture::field;

archive_entry entry(char station, int day, int slot, int first = 0, int records = 6) {
    archive_entry e;
    e.h.station = station;
    e.h.day = day;
    e.h.slot = slot;
    e.h.first = first;
    e.h.records = records;
    e.h.gz = slot % 2 == 1;
    return e;
}

// Two stations over 2014-08-19 to 21. Q's file of slot 47 starts at 23:59:00 and R's of slot 46
// (begun late) at 23:58:52; both run some 40 s into the next day, whose first files begin
// after that: the day after the last one holds nothing but such samples. R's file of slot 20
// on the 20th is cut off inside its gzip stream.
std::vector<archive_entry> spilling_archive() {
    std::vector<archive_entry> e;
    for (int day = 19; day <= 21; ++day) {
        e.push_back(entry('Q', day, 0, day == 19 ? 0 : 3));
        e.push_back(entry('Q', day, 10));
        e.push_back(entry('Q', day, 47, 68, 4));
        e.push_back(entry('R', day, 0, day == 19 ? 0 : 3));
        e.push_back(entry('R', day, 20));
        e.push_back(entry('R', day, 46, 138, 4));
    }
    for (archive_entry &a : e)
        if (a.h.station == 'R' && a.h.day == 20 && a.h.slot == 20) {
            a.kind = archive_entry::CUT_GZIP;
            a.h.records = 40;
        }
    return e;
}

// Every channel's segments of every day file below an SDS root, by day file.
std::map<std::string, std::vector<msfix::Segment>> day_segments(const std::string &sds) {
    std::map<std::string, std::vector<msfix::Segment>> found;
    for (const std::string &name : fixture::files_below(sds))
        if (name.find("/.") == std::string::npos && name[0] != '.')
            found[name] = msfix::join_records(msfix::read_records(sds + "/" + name));
    return found;
}

// The day files below sds with their bytes (manifests and the lock aside).
std::map<std::string, std::string> day_file_bytes(const std::string &sds) {
    std::map<std::string, std::string> found;
    for (const auto &file : fixture::contents_below(sds))
        if (file.first.find("/.") == std::string::npos && file.first[0] != '.')
            found.insert(file);
    return found;
}

struct sds_setup {
    fixture::TempDir dir;
    std::string root = dir.path("archive");
    std::string sds = dir.root() + "/sds";
    std::vector<archive_entry> entries;
    explicit sds_setup(std::vector<archive_entry> files = spilling_archive())
        : entries(std::move(files)) {
        fixture::write_archive(root, entries, {});
    }

    // trelvo_mseed --sds of every input at once, station by station in time order.
    std::map<std::string, std::vector<msfix::Segment>> at_once(const std::string &name) const {
        std::vector<std::string> inputs;
        for (const auto &e : entries)
            inputs.push_back(root + "/" + fixture::half_hour_path(e.h));
        std::sort(inputs.begin(), inputs.end(), [](const std::string &a, const std::string &b) {
            const std::string na = a.substr(a.rfind('/') + 1);
            const std::string nb = b.substr(b.rfind('/') + 1);
            return na < nb;
        });
        const std::string reference = dir.root() + "/" + name;
        std::vector<std::string> argv{TRELVO_MSEED, "--sds", reference};
        argv.insert(argv.end(), inputs.begin(), inputs.end());
        const fixture::RunResult r = fixture::run_tool(argv);
        EXPECT_EQ(r.status, 1) << r.err; // the cut gzip file
        return day_segments(reference);
    }
};

void expect_same_days(const std::map<std::string, std::vector<msfix::Segment>> &got,
                      const std::map<std::string, std::vector<msfix::Segment>> &want) {
    std::set<std::string> got_names, want_names;
    for (const auto &g : got)
        got_names.insert(g.first);
    for (const auto &w : want)
        want_names.insert(w.first);
    ASSERT_EQ(got_names, want_names);
    for (const auto &w : want)
        EXPECT_TRUE(msfix::same_segments(got.at(w.first), w.second)) << w.first;
}

TEST(SdsRun, DayFilesHoldWhatOneConversionOfEveryInputGives) {
    sds_setup s;
    const fixture::RunResult r = fixture::run_archive({"--sds", s.sds, "--jobs", "2", s.root});
    EXPECT_EQ(r.status, 1) << r.err; // R on the 20th is damaged
    const auto lines = fixture::group_lines(r.out);
    // Three days of files and the day that only the last ones reach.
    ASSERT_EQ(lines.size(), 8U) << r.out;
    for (const auto &line : lines) {
        EXPECT_EQ(field(line.second, "action"), "written") << line.second;
        EXPECT_EQ(field(line.second, "status"), line.first == "R 2014-08-20" ? "damaged" : "ok")
            << line.second;
    }
    // The 20th borrows the 19th's last file and reads the 21st's first; the 22nd has nothing
    // else.
    EXPECT_EQ(field(lines.at("Q 2014-08-20"), "inputs"), "5");
    EXPECT_EQ(field(lines.at("Q 2014-08-22"), "inputs"), "1");
    EXPECT_EQ(field(lines.at("Q 2014-08-22"), "output"),
              s.sds + "/2014/XX/Q/*.D/XX.Q..*.D.2014.234");
    EXPECT_NE(r.err.find("R4082020.dat: unexpected end"), std::string::npos) << r.err;

    const auto got = day_segments(s.sds);
    expect_same_days(got, s.at_once("at-once"));
    // The spilt samples begin the next day's file at its first sample from midnight on.
    const auto &q20 = got.at("2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.232");
    ASSERT_FALSE(q20.empty());
    const long long midnight = 1408492800LL * 1000000;
    EXPECT_GE(q20.front().start, midnight);
    EXPECT_LT(q20.front().start, midnight + 50000);
    EXPECT_TRUE(std::filesystem::exists(s.sds + "/2014/XX/R/BHE.D/XX.R..BHE.D.2014.234"));

    // The manifest names the borrowed file first.
    const std::string manifest = fixture::read_file(s.sds + "/2014/XX/Q/.XX.Q..2014.232.manifest");
    EXPECT_NE(manifest.find("options sds network=XX location= channels=- encoding=steim2 "
                            "record_length=4096\ninput "),
              std::string::npos)
        << manifest;
    EXPECT_LT(manifest.find("Q4081947.dat.gz"), manifest.find("Q4082000.dat"));
}

// Every file below a folder with its modification time.
std::map<std::string, long long> times_below(const std::string &folder) {
    std::map<std::string, long long> times;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat st {};
        if (entry.is_regular_file() && stat(entry.path().c_str(), &st) == 0)
            times[entry.path().string()] = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return times;
}

struct late_case {
    const char *name;
    archive_entry late;              // written (or written again) after the first run
    std::vector<std::string> redone; // the groups the next run does again
};

void PrintTo(const late_case &c, std::ostream *os) { *os << c.name; }

const late_case LATE_CASES[] = {
    // Replaced by a longer one: more samples past midnight.
    {"last_slot_of_a_day", entry('Q', 20, 47, 66, 6), {"Q 2014-08-20", "Q 2014-08-21"}},
    {"slot_in_the_day", entry('R', 21, 30), {"R 2014-08-21"}},
    {"late_start_slot_46", entry('R', 19, 46, 134, 8), {"R 2014-08-19", "R 2014-08-20"}},
};

class LateFile : public ::testing::TestWithParam<late_case> {};

TEST_P(LateFile, RedoesItsDayAndTheDayItReachesOnly) {
    sds_setup s;
    ASSERT_EQ(fixture::run_archive({"--sds", s.sds, s.root}).status, 1);
    const auto times = times_below(s.sds);
    const fixture::RunResult again = fixture::run_archive({"--sds", s.sds, s.root});
    EXPECT_EQ(again.status, 0) << again.err;
    for (const auto &line : fixture::group_lines(again.out))
        EXPECT_EQ(field(line.second, "action"), "kept") << line.second;
    EXPECT_EQ(times_below(s.sds), times);

    const archive_entry late = GetParam().late;
    fixture::write_entry(s.root, late);
    const auto same = std::find_if(s.entries.begin(), s.entries.end(), [&](const archive_entry &e) {
        return fixture::half_hour_path(e.h) == fixture::half_hour_path(late.h);
    });
    if (same != s.entries.end())
        *same = late;
    else
        s.entries.push_back(late);
    const fixture::RunResult next = fixture::run_archive({"--sds", s.sds, s.root});
    const std::vector<std::string> &redone = GetParam().redone;
    for (const auto &line : fixture::group_lines(next.out)) {
        const bool again_done = std::find(redone.begin(), redone.end(), line.first) != redone.end();
        EXPECT_EQ(field(line.second, "action"), again_done ? "written" : "kept") << line.second;
    }
    expect_same_days(day_segments(s.sds), s.at_once("at-once"));
}

INSTANTIATE_TEST_SUITE_P(Sds, LateFile, ::testing::ValuesIn(LATE_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(SdsRun, ADayThatNoSampleReachesAnyMoreLosesItsDayFiles) {
    sds_setup s;
    ASSERT_EQ(fixture::run_archive({"--sds", s.sds, s.root}).status, 1);
    const std::string q22 = "2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.234";
    ASSERT_TRUE(std::filesystem::exists(s.sds + "/" + q22));
    // The 21st's last file, corrected: it now ends before midnight.
    archive_entry corrected = entry('Q', 21, 47, 68, 2);
    fixture::write_entry(s.root, corrected);
    for (archive_entry &e : s.entries)
        if (fixture::half_hour_path(e.h) == fixture::half_hour_path(corrected.h))
            e = corrected;
    const fixture::RunResult r = fixture::run_archive({"--sds", s.sds, s.root});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = fixture::group_lines(r.out);
    ASSERT_EQ(lines.count("Q 2014-08-22"), 1U) << r.out;
    EXPECT_EQ(field(lines.at("Q 2014-08-22"), "records"), "0");
    EXPECT_EQ(field(lines.at("Q 2014-08-22"), "action"), "empty");
    EXPECT_EQ(field(lines.at("Q 2014-08-21"), "action"), "written");
    EXPECT_FALSE(std::filesystem::exists(s.sds + "/" + q22));
    expect_same_days(day_segments(s.sds), s.at_once("at-once"));
    // The empty day stays as it is.
    const fixture::RunResult again = fixture::run_archive({"--sds", s.sds, s.root});
    EXPECT_EQ(field(fixture::group_lines(again.out).at("Q 2014-08-22"), "action"), "kept");

    // Once its inputs are gone, a day's files are orphaned, and pruned on request: the 22nd of
    // R, which only the 21st's last file reached.
    for (const archive_entry &e : s.entries)
        if (e.h.station == 'R' && e.h.day == 21 && e.h.slot == 46)
            std::filesystem::remove(s.root + "/" + fixture::half_hour_path(e.h));
    const std::string r22 = s.sds + "/2014/XX/R/BHZ.D/XX.R..BHZ.D.2014.234";
    const fixture::RunResult orphaned = fixture::run_archive({"--sds", s.sds, s.root});
    const auto after = fixture::group_lines(orphaned.out);
    ASSERT_EQ(after.count("R 2014-08-22"), 1U) << orphaned.out;
    EXPECT_EQ(field(after.at("R 2014-08-22"), "action"), "orphaned") << orphaned.out;
    EXPECT_EQ(field(after.at("R 2014-08-22"), "reason"), "inputs-gone");
    EXPECT_EQ(field(after.at("R 2014-08-21"), "action"), "written");
    EXPECT_TRUE(std::filesystem::exists(r22));
    const fixture::RunResult pruned = fixture::run_archive({"--sds", s.sds, "--prune", s.root});
    EXPECT_EQ(field(fixture::group_lines(pruned.out).at("R 2014-08-22"), "action"), "pruned");
    EXPECT_FALSE(std::filesystem::exists(r22));
    EXPECT_FALSE(std::filesystem::exists(s.sds + "/2014/XX/R/.XX.R..2014.234.manifest"));
}

TEST(SdsPlan, GnuParallelWritesTheDayFilesOfTheInProcessRun) {
    if (fixture::run_tool({"sh", "-c", "command -v parallel"}).status != 0)
        GTEST_SKIP() << "GNU parallel not installed (Debian package parallel)";
    sds_setup s;
    const std::vector<std::string> codes{"--network",  "NO",     "--location",      "00",
                                         "--encoding", "steim1", "--record-length", "512"};
    std::vector<std::string> args = codes;
    args.insert(args.end(), {"--sds", s.sds, s.root});
    ASSERT_EQ(fixture::run_archive(args).status, 1);

    const std::string planned = s.dir.root() + "/planned";
    const std::string plan = s.dir.root() + "/plan";
    args = codes;
    args.insert(args.end(),
                {"--sds", planned, "--plan", plan, "--tools", TRELVO_MSEED_FOLDER, s.root});
    const fixture::RunResult p = fixture::run_archive(args);
    ASSERT_EQ(p.status, 0) << p.err;
    const std::string plan_text = fixture::read_file(plan);
    ASSERT_EQ(fixture::lines_starting(plan_text, "(").size(), 8U);
    EXPECT_NE(plan_text.find("'--start' '2014-08-20T00:00:00Z' '--end' '2014-08-21T00:00:00Z'"),
              std::string::npos);
    const fixture::RunResult r =
        fixture::run_tool({"parallel", "--will-cite", "--jobs", "2"}, 0, std::string(), plan_text);
    EXPECT_EQ(r.status, 1) << r.err; // the damaged day's command
    const auto want = day_file_bytes(s.sds);
    ASSERT_EQ(want.size(), 8U * 3U);
    EXPECT_EQ(day_file_bytes(planned), want);

    // The plan's manifests let the next run keep every day.
    args = codes;
    args.insert(args.end(), {"--sds", planned, s.root});
    const fixture::RunResult again = fixture::run_archive(args);
    EXPECT_EQ(again.status, 0) << again.err;
    const auto lines = fixture::group_lines(again.out);
    EXPECT_EQ(lines.size(), 8U);
    for (const auto &line : lines)
        EXPECT_EQ(field(line.second, "action"), "kept") << line.second;
    EXPECT_EQ(field(lines.at("R 2014-08-20"), "status"), "damaged");
}

struct gaps_case {
    const char *name;
    std::vector<archive_entry> files; // station Q on 2014-08-19
    const char *gaps;                 // the group line's and the manifest's
};

void PrintTo(const gaps_case &c, std::ostream *os) { *os << c.name; }

// Slot 20 with 80 records runs until 10:34:08, into slot 21 from 10:30:00: a jump back that
// starts a new trace, but no time without samples.
const gaps_case GAPS_CASES[] = {
    {"one_file", {entry('Q', 19, 20)}, "0"},
    {"three_files_apart", {entry('Q', 19, 20), entry('Q', 19, 22), entry('Q', 19, 24)}, "2"},
    {"overlap_is_no_gap", {entry('Q', 19, 20, 0, 80), entry('Q', 19, 21)}, "0"},
    {"gap_after_an_overlap",
     {entry('Q', 19, 20, 0, 80), entry('Q', 19, 21), entry('Q', 19, 24)},
     "1"},
};

class SdsGaps : public ::testing::TestWithParam<gaps_case> {};

TEST_P(SdsGaps, CountGapsBetweenTracesNotTraces) {
    fixture::TempDir dir;
    const std::string root = dir.path("archive");
    const std::string sds = dir.root() + "/sds";
    fixture::write_archive(root, GetParam().files, {});
    const fixture::RunResult r = fixture::run_archive({"--sds", sds, root});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = fixture::group_lines(r.out);
    ASSERT_EQ(lines.size(), 1U) << r.out;
    EXPECT_EQ(field(lines.at("Q 2014-08-19"), "gaps"), GetParam().gaps);
    const std::string manifest = fixture::read_file(sds + "/2014/XX/Q/.XX.Q..2014.231.manifest");
    EXPECT_NE(manifest.find(std::string("\ngaps ") + GetParam().gaps + "\n"), std::string::npos)
        << manifest;
}

INSTANTIATE_TEST_SUITE_P(Sds, SdsGaps, ::testing::ValuesIn(GAPS_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// A logger that wrote the records of slot 20 again into the file of slot 21 (the same hour, so
// the same instants): with --dedupe the day holds them once, as trelvo_mseed --dedupe of the
// two files writes them; other samples at those instants are conflicts.
struct sds_dedupe_case {
    const char *name;
    int seed_shift; // 0: the same samples again; otherwise other ones
    int status;
    const char *group_status;
};

void PrintTo(const sds_dedupe_case &c, std::ostream *os) { *os << c.name; }

const sds_dedupe_case SDS_DEDUPE_CASES[] = {
    {"same_records_again", 0, 0, "ok"},
    {"other_samples_at_the_same_instants", 5000, 1, "conflicts"},
};

class SdsDedupe : public ::testing::TestWithParam<sds_dedupe_case> {};

TEST_P(SdsDedupe, DropsRecordsWrittenBeforeAsTrelvoMseedDoes) {
    fixture::TempDir dir;
    const std::string root = dir.path("archive");
    const std::string sds = dir.root() + "/sds";
    const archive_entry first = entry('Q', 19, 20);
    fixture::write_archive(root, {first}, {});
    fixture::FileLayout again = fixture::half_hour_layout(first.h);
    for (std::size_t k = 0; k < again.records.size(); ++k)
        again.records[k] = fixture::make_record(
            512, (('Q' * 31 + 19 * 7 + 20) * 100 + static_cast<int>(k)) + GetParam().seed_shift,
            again.records[k].time0, again.records[k].time1);
    archive_entry copy = entry('Q', 19, 21);
    const std::string copy_path = root + "/" + fixture::half_hour_path(copy.h);
    fixture::write_file(copy_path, fixture::gzip_bytes(fixture::file_bytes(again)));

    const fixture::RunResult r = fixture::run_archive({"--sds", sds, "--dedupe", root});
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    const auto lines = fixture::group_lines(r.out);
    ASSERT_EQ(lines.size(), 1U) << r.out;
    EXPECT_EQ(field(lines.at("Q 2014-08-19"), "status"), GetParam().group_status);
    EXPECT_EQ(field(lines.at("Q 2014-08-19"), "records"), "6");

    const std::string reference = dir.root() + "/reference";
    const fixture::RunResult once = fixture::run_tool(
        {TRELVO_MSEED, "--sds", reference, root + "/" + fixture::half_hour_path(first.h)});
    ASSERT_EQ(once.status, 0) << once.err;
    const auto got = day_segments(sds);
    expect_same_days(got, day_segments(reference));
    for (const auto &day : got)
        EXPECT_EQ(day.second.size(), 1U) << day.first; // one trace, not the half-hour twice

    // The plan's trelvo_mseed --dedupe writes the same bytes.
    const std::string planned = dir.root() + "/planned";
    const std::string plan = dir.root() + "/plan";
    ASSERT_EQ(fixture::run_archive({"--sds", planned, "--dedupe", "--plan", plan, "--tools",
                                    TRELVO_MSEED_FOLDER, root})
                  .status,
              0);
    EXPECT_NE(fixture::read_file(plan).find("'--dedupe'"), std::string::npos);
    fixture::run_tool({"sh", plan});
    EXPECT_EQ(day_file_bytes(planned), day_file_bytes(sds));

    // The manifest names the option: a run without it does the day again.
    EXPECT_NE(fixture::read_file(sds + "/2014/XX/Q/.XX.Q..2014.231.manifest").find(" dedupe=1\n"),
              std::string::npos);
    const fixture::RunResult plain = fixture::run_archive({"--sds", sds, root});
    EXPECT_EQ(field(fixture::group_lines(plain.out).at("Q 2014-08-19"), "action"), "written");
}

INSTANTIATE_TEST_SUITE_P(Sds, SdsDedupe, ::testing::ValuesIn(SDS_DEDUPE_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// A station's files of 2014-08-19 from slot 44 to, without a missing half-hour, the last slot
// of the day before last_day, then the first last_slots slots of last_day: records on one 25.6 s
// grid that begins offset tenths of a second after 2014-08-19 00:00, so that their whole-second
// time words lag them by 0 to 0.9 s, each record in the file of the half-hour it begins in. A
// missing half-hour at slot 43 begins the run.
std::vector<archive_entry> grid_files(char station, long long offset, int last_day,
                                      int last_slots) {
    const long long grid = Trelvo::days_from_civil(2014, 8, 19) * 864000 + offset;
    // The first record that begins in global half-hour g (counted from the 19th, 00:00).
    const auto first_in = [&](long long g) {
        const long long tenths = g * 18000 - offset;
        return static_cast<int>(tenths <= 0 ? 0 : (tenths + 255) / 256);
    };
    std::vector<archive_entry> files;
    for (int day = 19; day <= last_day; ++day)
        for (int slot = day == 19 ? 44 : 0; slot < (day == last_day ? last_slots : 48); ++slot) {
            const long long g = (day - 19) * 48 + slot;
            archive_entry e;
            e.h.station = station;
            e.h.day = day;
            e.h.slot = slot;
            e.h.grid_tenths = grid;
            e.h.first = first_in(g);
            e.h.records = first_in(g + 1) - e.h.first;
            e.h.gz = slot % 4 == 1;
            files.push_back(e);
        }
    return files;
}

// Samples of every channel of every day file below an SDS root.
std::size_t samples_below(const std::map<std::string, std::vector<msfix::Segment>> &days) {
    std::size_t count = 0;
    for (const auto &day : days)
        for (const msfix::Segment &s : day.second)
            count += s.samples.size();
    return count;
}

// Three stations over 2014-08-19 to 21 whose records lag their time words. Q's records begin
// on whole seconds at first, R's 0.4 s and S's 0.8 s after them. R's last file of the 20th
// begins three records late: a gap before midnight. S's files end with the 20th, its last one
// running on into the 21st, which nothing else reaches.
struct lagging_setup {
    fixture::TempDir dir;
    std::string root = dir.path("archive");
    std::vector<archive_entry> entries;
    lagging_setup() {
        const std::pair<char, long long> stations[] = {{'Q', 0}, {'R', 4}, {'S', 8}};
        for (const auto &station : stations) {
            const int slots_of_21st = station.first == 'S' ? 0 : 2;
            for (archive_entry &e : grid_files(station.first, station.second, 21, slots_of_21st)) {
                if (e.h.station == 'R' && e.h.day == 20 && e.h.slot == 47) {
                    e.h.first += 3;
                    e.h.records -= 3;
                }
                if (e.h.station == 'S' && e.h.day == 20 && e.h.slot == 47)
                    e.h.records += 2;
                entries.push_back(e);
            }
        }
        fixture::write_archive(root, entries, {});
    }

    // Samples of every input, all channels.
    std::size_t input_samples() const {
        std::size_t count = 0;
        for (const archive_entry &e : entries)
            count += static_cast<std::size_t>(e.h.records) * 512 * 3;
        return count;
    }

    // Writes e over the input of its slot (or as a new one) and keeps entries in step.
    void replace(const archive_entry &e) {
        fixture::write_entry(root, e);
        for (archive_entry &old : entries)
            if (fixture::half_hour_path(old.h) == fixture::half_hour_path(e.h)) {
                old = e;
                return;
            }
        entries.push_back(e);
    }

    // trelvo_mseed --sds of every input at once, in the order of their names.
    std::map<std::string, std::vector<msfix::Segment>> at_once(const std::string &name) const {
        std::vector<std::string> inputs;
        for (const archive_entry &e : entries)
            inputs.push_back(root + "/" + fixture::half_hour_path(e.h));
        std::sort(inputs.begin(), inputs.end(), [](const std::string &a, const std::string &b) {
            return a.substr(a.rfind('/') + 1) < b.substr(b.rfind('/') + 1);
        });
        const std::string reference = dir.root() + "/" + name;
        std::vector<std::string> argv{TRELVO_MSEED, "--sds", reference};
        argv.insert(argv.end(), inputs.begin(), inputs.end());
        const fixture::RunResult once = fixture::run_tool(argv);
        EXPECT_EQ(once.status, 0) << once.err;
        return day_segments(reference);
    }
};

TEST(SdsRun, EverySampleLandsInOneDayFileWhateverTheRecordsLagTheirTimeWords) {
    lagging_setup s;
    const std::string sds = s.dir.root() + "/sds";
    const fixture::RunResult r = fixture::run_archive({"--sds", sds, "--jobs", "2", s.root});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = fixture::group_lines(r.out);
    ASSERT_EQ(lines.count("S 2014-08-21"), 1U) << r.out;
    EXPECT_EQ(field(lines.at("S 2014-08-21"), "action"), "written");

    const auto got = day_segments(sds);
    const auto want = s.at_once("at-once");
    EXPECT_EQ(samples_below(got), s.input_samples());
    EXPECT_EQ(samples_below(want), s.input_samples());
    expect_same_days(got, want);
    // Where the records run on over midnight, the next day file begins where the day's ends.
    for (const char *station : {"Q", "S"})
        for (const char *days : {"231 232", "232 233"}) {
            const std::string name =
                std::string("2014/XX/") + station + "/BHZ.D/XX." + station + "..BHZ.D.2014.";
            const std::string day = std::string(days).substr(0, 3);
            const std::string next = std::string(days).substr(4);
            ASSERT_EQ(got.count(name + day), 1U) << name + day;
            ASSERT_EQ(got.count(name + next), 1U) << name + next;
            const msfix::Segment &before = got.at(name + day).back();
            const msfix::Segment &after = got.at(name + next).front();
            EXPECT_EQ(before.start + static_cast<long long>(before.samples.size()) * 50000,
                      after.start)
                << name + day;
        }
}

// Whichever days a run takes, and in whichever order runs take them, a day file gets the same
// bytes: a day's carry comes from the days before it, never from what ran first.
TEST(SdsRun, DaysDoneOneByOneInReverseGiveTheBytesOfOneRun) {
    lagging_setup s;
    const std::string whole = s.dir.root() + "/whole";
    ASSERT_EQ(fixture::run_archive({"--sds", whole, s.root}).status, 0);
    const auto want = day_file_bytes(whole);
    ASSERT_EQ(want.size(), 9U * 3U);

    const std::string reverse = s.dir.root() + "/reverse";
    for (const char *day : {"2014-08-21", "2014-08-20", "2014-08-19"}) {
        const fixture::RunResult r =
            fixture::run_archive({"--sds", reverse, "--from", day, "--to", day, s.root});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto &line : fixture::group_lines(r.out))
            EXPECT_EQ(field(line.second, "action"), "written") << line.second;
    }
    EXPECT_EQ(day_file_bytes(reverse), want);

    // One middle day done again on its own: the same bytes, and the next run keeps every day.
    const fixture::RunResult middle = fixture::run_archive(
        {"--sds", whole, "--force", "--from", "2014-08-20", "--to", "2014-08-20", s.root});
    ASSERT_EQ(middle.status, 0) << middle.err;
    EXPECT_EQ(fixture::group_lines(middle.out).size(), 3U) << middle.out;
    EXPECT_EQ(day_file_bytes(whole), want);
    const fixture::RunResult again = fixture::run_archive({"--sds", whole, s.root});
    for (const auto &line : fixture::group_lines(again.out))
        EXPECT_EQ(field(line.second, "action"), "kept") << line.second;
}

struct phase_case {
    const char *name;
    char station;
    int slot;       // the file of the 20th written again
    int drop_first; // records left out at its start: a gap that starts the segment again
    std::vector<std::string> redone;
};

void PrintTo(const phase_case &c, std::ostream *os) { *os << c.name; }

// S's grid lies 0.8 s after its time words: a segment that starts again at a record's time
// word counts its instants up to 0.8 s earlier from then on, days later too.
const phase_case PHASE_CASES[] = {
    {"gap_moves_the_phase", 'S', 20, 1, {"S 2014-08-20", "S 2014-08-21"}},
    {"same_records_again", 'S', 20, 0, {"S 2014-08-20"}},
    // Q's segment begins again on a record that starts on a whole second: the next day's
    // samples keep their instants, but the segment that they continue begins anew.
    {"gap_on_the_grid_of_whole_seconds", 'Q', 10, 1, {"Q 2014-08-20", "Q 2014-08-21"}},
};

class SdsPhase : public ::testing::TestWithParam<phase_case> {};

TEST_P(SdsPhase, AChangedDayRedoesTheNextOnlyWhenItsPhaseMoves) {
    lagging_setup s;
    const std::string sds = s.dir.root() + "/sds";
    ASSERT_EQ(fixture::run_archive({"--sds", sds, s.root}).status, 0);
    const phase_case &c = GetParam();
    archive_entry changed;
    for (const archive_entry &e : s.entries)
        if (e.h.station == c.station && e.h.day == 20 && e.h.slot == c.slot)
            changed = e;
    ASSERT_EQ(changed.h.station, c.station);
    changed.h.first += c.drop_first;
    changed.h.records -= c.drop_first;
    s.replace(changed);
    // Ten seconds on, so that a file of the same bytes is seen to have been written again.
    const std::string path = s.root + "/" + fixture::half_hour_path(changed.h);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    timespec times[2] = {st.st_mtim, st.st_mtim};
    times[1].tv_sec += 10;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    const fixture::RunResult r = fixture::run_archive({"--sds", sds, s.root});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto &line : fixture::group_lines(r.out)) {
        const bool redone =
            std::find(c.redone.begin(), c.redone.end(), line.first) != c.redone.end();
        EXPECT_EQ(field(line.second, "action"), redone ? "written" : "kept") << line.second;
    }
    const auto got = day_segments(sds);
    EXPECT_EQ(samples_below(got), s.input_samples());
    expect_same_days(got, s.at_once("at-once"));
}

INSTANTIATE_TEST_SUITE_P(Sds, SdsPhase, ::testing::ValuesIn(PHASE_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(SdsPlan, GnuParallelWritesTheLaggingDaysOfTheInProcessRun) {
    if (fixture::run_tool({"sh", "-c", "command -v parallel"}).status != 0)
        GTEST_SKIP() << "GNU parallel not installed (Debian package parallel)";
    lagging_setup s;
    const std::string sds = s.dir.root() + "/sds";
    ASSERT_EQ(fixture::run_archive({"--sds", sds, s.root}).status, 0);
    const auto want = day_file_bytes(sds);

    const std::string planned = s.dir.root() + "/planned";
    const std::string plan = s.dir.root() + "/plan";
    const fixture::RunResult p = fixture::run_archive(
        {"--sds", planned, "--plan", plan, "--tools", TRELVO_MSEED_FOLDER, s.root});
    ASSERT_EQ(p.status, 0) << p.err;
    const std::string plan_text = fixture::read_file(plan);
    EXPECT_NE(plan_text.find("'--carry'"), std::string::npos);
    // Run backwards: no command waits for another.
    std::vector<std::string> lines = fixture::lines_starting(plan_text, "(");
    std::reverse(lines.begin(), lines.end());
    std::string reversed;
    for (const std::string &line : lines)
        reversed += line + "\n";
    const fixture::RunResult r =
        fixture::run_tool({"parallel", "--will-cite", "--jobs", "2"}, 0, std::string(), reversed);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(day_file_bytes(planned), want);
    // Their manifests are the in-process run's: the next run keeps every day.
    const fixture::RunResult again = fixture::run_archive({"--sds", planned, s.root});
    EXPECT_EQ(again.status, 0) << again.err;
    for (const auto &line : fixture::group_lines(again.out))
        EXPECT_EQ(field(line.second, "action"), "kept") << line.second;
}

// The same day files with the same bytes (a failure names the files, not their bytes).
void expect_same_files(const std::map<std::string, std::string> &got,
                       const std::map<std::string, std::string> &want) {
    std::vector<std::string> got_names, want_names;
    for (const auto &g : got)
        got_names.push_back(g.first);
    for (const auto &w : want)
        want_names.push_back(w.first);
    ASSERT_EQ(got_names, want_names);
    for (const auto &w : want)
        EXPECT_TRUE(got.at(w.first) == w.second) << w.first;
}

// Station Q's files of the 20th and 21st of spilling_archive: the last of each day runs into
// the next, so the 22nd holds nothing but such samples.
std::vector<archive_entry> two_spilling_days() {
    std::vector<archive_entry> e;
    for (int day = 20; day <= 21; ++day)
        e.insert(e.end(), {entry('Q', day, 0, 3), entry('Q', day, 10), entry('Q', day, 47, 68, 4)});
    return e;
}

bool has_parallel() { return fixture::run_tool({"sh", "-c", "command -v parallel"}).status == 0; }

// Runs the plan at path with sh (one line after another) or GNU parallel (two at once).
fixture::RunResult run_plan(const std::string &runner, const std::string &path) {
    if (runner == "sh")
        return fixture::run_tool({"sh", path});
    return fixture::run_tool({"parallel", "--will-cite", "--jobs", "2"}, 0, std::string(),
                             fixture::read_file(path));
}

std::vector<std::string> with(std::vector<std::string> words,
                              const std::vector<std::string> &more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// A day done again whose channels are fewer or other ones than before.
struct redo_case {
    const char *name;
    std::vector<std::string> first;  // the options of the first runs
    std::vector<std::string> second; // and of the second
    bool correct_late_file;          // Q's last file of the 21st ends before midnight at last
    const char *gone;                // a day file of the first runs that the second leaves out
};

void PrintTo(const redo_case &c, std::ostream *os) { *os << c.name; }

const redo_case REDO_CASES[] = {
    {"channel_codes_changed",
     {"--channels", "HHZ,HHN,HHE"},
     {},
     false,
     "2014/XX/Q/HHZ.D/XX.Q..HHZ.D.2014.232"},
    {"day_that_no_sample_reaches_any_more", {}, {}, true, "2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.234"},
};

const char *const RUNNERS[] = {"sh", "parallel"};

class PlanRedo : public ::testing::TestWithParam<std::tuple<redo_case, const char *>> {};

TEST_P(PlanRedo, LeavesTheDayFilesOfTheInProcessRunAndNoOthers) {
    const redo_case &c = std::get<0>(GetParam());
    const std::string runner = std::get<1>(GetParam());
    if (runner == "parallel" && !has_parallel())
        GTEST_SKIP() << "GNU parallel not installed (Debian package parallel)";
    sds_setup s(two_spilling_days());
    const std::string in_process = s.dir.root() + "/in-process";
    const std::string planned = s.dir.root() + "/planned";
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && c.correct_late_file)
            fixture::write_entry(s.root, entry('Q', 21, 47, 68, 2));
        const std::vector<std::string> &options = pass == 0 ? c.first : c.second;
        const fixture::RunResult r =
            fixture::run_archive(with(options, {"--sds", in_process, s.root}));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string plan = s.dir.root() + "/plan" + std::to_string(pass);
        const fixture::RunResult p = fixture::run_archive(with(
            options, {"--sds", planned, "--plan", plan, "--tools", TRELVO_MSEED_FOLDER, s.root}));
        ASSERT_EQ(p.status, 0) << p.err;
        run_plan(runner, plan);
        EXPECT_EQ(std::filesystem::exists(planned + "/" + c.gone), pass == 0) << pass;
        SCOPED_TRACE(pass);
        expect_same_files(day_file_bytes(planned), day_file_bytes(in_process));
    }
    // The plan's manifests are the in-process run's: the next run keeps every day.
    const fixture::RunResult again =
        fixture::run_archive(with(c.second, {"--sds", planned, s.root}));
    for (const auto &line : fixture::group_lines(again.out))
        EXPECT_EQ(field(line.second, "action"), "kept") << line.second;
    for (const std::string &name : fixture::files_below(planned))
        EXPECT_EQ(name.find(".trelvo-part"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Sds, PlanRedo,
                         ::testing::Combine(::testing::ValuesIn(REDO_CASES),
                                            ::testing::ValuesIn(RUNNERS)),
                         [](const auto &row) {
                             return std::string(std::get<0>(row.param).name) + "_" +
                                    std::get<1>(row.param);
                         });

// The day files of each station's day ("2014/XX/Q 2014.231"), with their bytes.
std::map<std::string, std::map<std::string, std::string>>
by_station_day(const std::map<std::string, std::string> &files) {
    std::map<std::string, std::map<std::string, std::string>> days;
    for (const auto &file : files) {
        const std::string &name = file.first;
        const std::size_t channel = name.find('/', name.find('/', 5) + 1);
        days[name.substr(0, channel) + " " + name.substr(name.size() - 8)].insert(file);
    }
    return days;
}

TEST(SdsPlan, TwoPlansOfOneDayRunAtOnceLeaveOneRunsDayWhole) {
    sds_setup s(two_spilling_days());
    const std::vector<std::string> other_codes{"--channels", "HHZ,HHN,HHE"};
    const std::string ref_other = s.dir.root() + "/ref-other";
    const std::string ref_plain = s.dir.root() + "/ref-plain";
    ASSERT_EQ(fixture::run_archive(with(other_codes, {"--sds", ref_other, s.root})).status, 0);
    ASSERT_EQ(fixture::run_archive({"--sds", ref_plain, s.root}).status, 0);
    const auto other_days = by_station_day(day_file_bytes(ref_other));
    const auto plain_days = by_station_day(day_file_bytes(ref_plain));

    const std::string planned = s.dir.root() + "/planned";
    const std::string plan_other = s.dir.root() + "/plan-other";
    const std::string plan_plain = s.dir.root() + "/plan-plain";
    ASSERT_EQ(fixture::run_archive(with(other_codes, {"--sds", planned, "--plan", plan_other,
                                                      "--tools", TRELVO_MSEED_FOLDER, s.root}))
                  .status,
              0);
    ASSERT_EQ(fixture::run_archive(
                  {"--sds", planned, "--plan", plan_plain, "--tools", TRELVO_MSEED_FOLDER, s.root})
                  .status,
              0);
    fixture::run_tool({"sh", "-c", "sh \"$0\" & sh \"$1\" & wait", plan_other, plan_plain});

    const auto got = by_station_day(day_file_bytes(planned));
    ASSERT_EQ(got.size(), plain_days.size());
    for (const auto &day : got) {
        // "2014/XX/Q 2014.231" -> 2014/XX/Q/.XX.Q..2014.231.manifest
        const std::string folder = day.first.substr(0, day.first.find(' '));
        const std::string station = folder.substr(folder.rfind('/') + 1);
        const std::string manifest =
            fixture::read_file(planned + "/" + folder + "/.XX." + station + ".." +
                               day.first.substr(folder.size() + 1) + ".manifest");
        const bool other = manifest.find(" channels=HHZ,HHN,HHE ") != std::string::npos;
        SCOPED_TRACE(day.first);
        expect_same_files(day.second, (other ? other_days : plain_days).at(day.first));
    }
}

// A plan's command killed while its engine converts leaves the day as it was, but no longer
// current; the command run again, or the next run, does it.
TEST(SdsPlan, ACommandKilledWhileItConvertsLeavesTheDayToBeDoneAgain) {
    fixture::TempDir dir;
    const std::string root = dir.path("archive");
    const std::string planned = dir.root() + "/planned";
    fixture::write_archive(root, {entry('Q', 19, 20), entry('Q', 19, 21), entry('Q', 19, 22)}, {});
    ASSERT_EQ(fixture::run_archive({"--sds", planned, root}).status, 0);
    const auto before = day_file_bytes(planned);
    const std::string manifest = planned + "/2014/XX/Q/.XX.Q..2014.231.manifest";
    ASSERT_TRUE(std::filesystem::exists(manifest));

    fixture::write_entry(root, entry('Q', 19, 22, 0, 4));
    const std::string plan = dir.root() + "/plan";
    ASSERT_EQ(fixture::run_archive(
                  {"--sds", planned, "--plan", plan, "--tools", TRELVO_MSEED_FOLDER, root})
                  .status,
              0);
    const std::vector<std::string> lines = fixture::lines_starting(fixture::read_file(plan), "(");
    ASSERT_EQ(lines.size(), 1U);
    // The middle input a pipe that the engine waits on until it is killed.
    const std::string middle = root + "/" + fixture::half_hour_path(entry('Q', 19, 21).h);
    const std::string aside = dir.path("aside");
    ASSERT_EQ(rename(middle.c_str(), aside.c_str()), 0);
    ASSERT_EQ(mkfifo(middle.c_str(), 0644), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl("/bin/sh", "sh", "-c", lines[0].c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    int writer = -1;
    for (int polls = 0; polls < 20000 && writer < 0; ++polls) {
        writer = open(middle.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_GE(writer, 0) << "the engine never opened its input";
    close(writer);
    ASSERT_EQ(rename(aside.c_str(), middle.c_str()), 0);

    // Whatever lies under a final name is the earlier day, whole; without its manifest the day
    // is done again.
    expect_same_files(day_file_bytes(planned), before);
    EXPECT_FALSE(std::filesystem::exists(manifest));

    const std::string reference = dir.root() + "/reference";
    ASSERT_EQ(fixture::run_archive({"--sds", reference, root}).status, 0);
    const fixture::RunResult again = fixture::run_tool({"sh", "-c", lines[0]});
    EXPECT_EQ(again.status, 0) << again.err;
    expect_same_files(day_file_bytes(planned), day_file_bytes(reference));
    // The killed command's folder went with the command run again.
    for (const std::string &name : fixture::files_below(planned))
        EXPECT_EQ(name.find(".trelvo-part"), std::string::npos) << name;
    const fixture::RunResult next = fixture::run_archive({"--sds", planned, root});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(field(fixture::group_lines(next.out).at("Q 2014-08-19"), "action"), "kept");
    for (const std::string &name : fixture::files_below(planned))
        EXPECT_EQ(name.find(".trelvo-part"), std::string::npos) << name;
}

// A plan command's temporary folder in the SDS root, with a day file begun in it.
std::string make_temporary_folder(const std::string &sds, const std::string &name, bool writer) {
    const std::string folder = sds + "/" + name;
    std::filesystem::create_directories(folder + "/2014/XX/Q/BHZ.D");
    fixture::write_file(folder + "/2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231", "begun");
    if (writer)
        fixture::write_file(folder + "/.writer", "");
    return folder;
}

TEST(Leftovers, AnAbandonedTemporaryDayFolderGoesALiveWritersStays) {
    fixture::TempDir dir;
    const std::string root = dir.path("archive");
    const std::string sds = dir.root() + "/sds";
    fixture::write_archive(root, {entry('Q', 19, 20)}, {});
    const std::string live =
        make_temporary_folder(sds, ".XX.Q..2014.231.Ab3dEf6h.trelvo-part", true);
    const std::string ended =
        make_temporary_folder(sds, ".XX.Q..2014.231.Zy9xWv8u.trelvo-part", true);
    const std::string unlocked =
        make_temporary_folder(sds, ".XX.R..2014.232.Mn1oPq2r.trelvo-part", false);
    // Folders of names the archive does not give its temporaries stay, whatever they hold.
    const std::string foreign = make_temporary_folder(sds, "notes.trelvo-part", false);
    const std::string hidden = make_temporary_folder(sds, ".notes", false);
    const int fd = open((live + "/.writer").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const fixture::RunResult r = fixture::run_archive({"--sds", sds, root});
    close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("removed 2 temporary folder(s)"), std::string::npos) << r.err;
    EXPECT_EQ(fixture::read_file(live + "/2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231"), "begun");
    EXPECT_FALSE(std::filesystem::exists(ended));
    EXPECT_FALSE(std::filesystem::exists(unlocked));
    EXPECT_TRUE(std::filesystem::exists(foreign + "/2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231"));
    EXPECT_TRUE(std::filesystem::exists(hidden + "/2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231"));
    // The run's own day file is its own, whatever the folder beside it holds.
    EXPECT_NE(fixture::read_file(sds + "/2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231"), "begun");
}

} // namespace
