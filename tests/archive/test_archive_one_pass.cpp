// A group's counts come from its engine's own read: records, gaps, status and messages equal
// those of a look at every input first (the scan over every record) followed by the combine of
// the readable inputs, or, into SDS day files, the conversion that looks at every input before
// its first record, on groups with gaps, overlaps, damage, unreadable and refused files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive_figures.h"
#include "archive_fixtures.h"
#include "archive_sds.h"
#include "archive_work.h"

namespace {

using fixture::Form;
using fixture::half_hour;

// Each value says how an input is spoiled after the fixture writes it: its gzip stream cut, its
// bytes replaced by unreadable ones, or its bytes replaced by an old-type file.
enum class spoil { NONE, CUT_GZIP, UNREADABLE, OLD_TYPE };

struct input_row {
    half_hour h;
    spoil how = spoil::NONE;
};

// sort and dedupe go straight into the job's combine options. status is the group status the row
// expects from the one-pass run.
struct one_pass_case {
    const char *name;
    archive::group_status status;
    std::vector<input_row> inputs;
    bool sort = false;
    bool dedupe = false;
};

void PrintTo(const one_pass_case &c, std::ostream *os) { *os << c.name; }

// Builds the fixture's description of one half-hour file. The defaults give a plain binary file
// that is not gzipped, with first left at 0.
half_hour at(int slot, int records, Form form = Form::BINARY, bool gz = false, int first = 0) {
    half_hour h;
    h.slot = slot;
    h.records = records;
    h.form = form;
    h.gz = gz;
    h.first = first;
    return h;
}

// Each row lists its inputs in the order they are handed to the job. The sorted rows give them out
// of slot order, and deduped_overlaps gives slot 20 twice, once binary and once as text.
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
    // The switch is set for each test and cleared again in the destructor, so later tests in the
    // same process do not inherit it.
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
    // k numbers the raw folders, so each input has a root of its own.
    int k = 0;
    for (const input_row &in : c.inputs) {
        // The same half-hour twice gets a folder of its own.
        const std::string root = dir.path("raw" + std::to_string(k++));
        const std::string path = fixture::write_half_hour(root, in.h);
        // The good file is written first at its conventional path and only then are its bytes
        // replaced. The path therefore still names its half-hour while the content is spoiled.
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
        // The scan reads every record and keeps its messages in said. figure_day then derives the
        // record count and gap list from the scanned spans alone.
        const archive::input_scan scan = archive::scan_inputs(
            job.inputs, archive::scan_reach::EVERY_RECORD, archive::scan_messages::DROPPED, said);
        two_pass = archive::figure_day(scan.spans, job.day);
        const std::string out = dir.path("two/day.dat");
        fixture::write_file(out, "");
        // Only the inputs the scan found readable go to the combine, which is how the two-pass run
        // leaves unreadable files out.
        combine::combine_files(scan.readable, out, job.options);
        two_pass_text = archive::shown_text(said.take(), true);
        two_pass_output = fixture::read_file(out);
    }

    archive::kept_messages said;
    job.output = dir.path("one/day.dat");
    // combine_group does the same job in one call, with its own read, into a separate output.
    const archive::group_result r = archive::combine_group(job, said);
    EXPECT_TRUE(r.has_figures);
    EXPECT_EQ(r.records, two_pass.records);
    // The one-pass result holds a count of gaps, while the two-pass figures hold the gaps
    // themselves, so the sizes are compared.
    EXPECT_EQ(r.gaps, two_pass.gaps.size());
    EXPECT_EQ(r.status, c.status) << two_pass_text;
    // Records are counted even for the refused row. They come from the read of the inputs, not
    // from what was written, so every row here has some.
    EXPECT_GT(r.records, 0U);
    EXPECT_EQ(archive::shown_text(said.take(), true), two_pass_text) << two_pass_text;
    // A refused group writes no output, so the bytes are compared only when the action is WRITTEN.
    if (r.action == archive::group_action::WRITTEN) {
        EXPECT_EQ(fixture::read_file(job.output), two_pass_output);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OnePass, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<one_pass_case> &i) {
                             return i.param.name;
                         });

// An old-type file (header line beginning with T, no time words): miniSEED cannot place its
// records.
std::string old_type_bytes() {
    fixture::FileLayout layout;
    layout.header = "T old type header";
    // new_type false makes the fixture write the old form of file, whose header carries no time
    // words.
    layout.new_type = false;
    for (int k = 0; k < 3; ++k)
        layout.records.push_back(fixture::make_record(512, k));
    return fixture::file_bytes(layout);
}

// The day files below root (not the manifests) with their bytes.
std::map<std::string, std::string> day_files_below(const std::string &root) {
    // The map is keyed by the path relative to root, since each file is read as root + "/" + path.
    // A root that was never made gives an empty map, equal to that of an empty root.
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(root))
        return files;
    for (const std::string &path : fixture::files_below(root))
        if (path.find("/.") == std::string::npos && path[0] != '.')
            files[path] = fixture::read_file(root + "/" + path);
    return files;
}

struct sds_case {
    const char *name;
    archive::group_status status;
    std::vector<input_row> inputs;
    bool dedupe = false;
};

void PrintTo(const sds_case &c, std::ostream *os) { *os << c.name; }

// These rows follow the combine table but have no sort option. gaps_inside_and_between here gzips
// its first input, and unreadable_after_damage puts an unreadable file after a cut one.
const sds_case SDS_CASES[] = {
    {"contiguous", archive::group_status::OK, {{at(20, 6)}, {at(21, 6, Form::TEXT)}}},
    {"gaps_inside_and_between",
     archive::group_status::OK,
     {{at(20, 6, Form::BINARY, true, 10)}, {at(22, 6)}, {at(23, 3)}}},
    {"overlaps", archive::group_status::OK, {{at(20, 80)}, {at(21, 6, Form::TEXT, true)}}},
    {"damaged_gzip",
     archive::group_status::DAMAGED,
     {{at(20, 30, Form::BINARY, true), spoil::CUT_GZIP}, {at(21, 6)}}},
    {"unreadable_after_damage",
     archive::group_status::DAMAGED,
     {{at(20, 30, Form::BINARY, true), spoil::CUT_GZIP},
      {at(21, 6), spoil::UNREADABLE},
      {at(22, 6)}}},
    {"unreadable_first",
     archive::group_status::DAMAGED,
     {{at(20, 6), spoil::UNREADABLE}, {at(21, 2)}}},
    {"deduped_overlaps",
     archive::group_status::OK,
     {{at(20, 80)}, {at(21, 6)}, {at(20, 80, Form::TEXT)}},
     true},
    // Refused at its turn, after records of others were converted: nothing is written, and
    // every refusal is said, also that of a later input.
    {"refused_after_others",
     archive::group_status::FAILED,
     {{at(20, 6)},
      {at(21, 6), spoil::OLD_TYPE},
      {at(22, 6), spoil::UNREADABLE},
      {at(23, 6), spoil::OLD_TYPE}}},
};

class OnePassSds : public testing::TestWithParam<sds_case> {
protected:
    OnePassSds() { Trelvo::set_fatal_throws(true); }
    ~OnePassSds() override { Trelvo::set_fatal_throws(false); }
    fixture::TempDir dir;
};

TEST_P(OnePassSds, CountsStatusMessagesAndDayFilesAreThoseOfALookFirst) {
    const sds_case &c = GetParam();
    // The mseed library is prepared before either conversion in the test runs.
    mseed::prepare_libmseed();
    archive::sds_job job;
    job.day = 16301; // 2014-08-19
    job.station = 'Q';
    job.options.dedupe = c.dedupe;
    int k = 0;
    for (const input_row &in : c.inputs) {
        const std::string root = dir.path("raw" + std::to_string(k++));
        const std::string path = fixture::write_half_hour(root, in.h);
        if (in.how == spoil::UNREADABLE)
            fixture::write_file(path, fixture::unreadable_bytes());
        else if (in.how == spoil::CUT_GZIP)
            fixture::write_file(path, fixture::cut_gzip(fixture::read_file(path)));
        else if (in.how == spoil::OLD_TYPE)
            fixture::write_file(path, old_type_bytes());
        job.inputs.push_back(path);
    }

    // The look at every input before the first record, as trelvo_mseed converts.
    archive::kept_messages looked_said;
    // The options come from the same helper the group uses. single_read set to false selects the
    // conversion that looks at every input before its first record, written under a separate
    // "looked" root.
    mseed::convert_options looked =
        mseed::sds_day_options(job.options, "Q", job.day, job.carry_in, job.inputs.size());
    looked.single_read = false;
    const mseed::convert_report first =
        mseed::convert_to_sds(dir.path("looked"), job.inputs, looked);
    const std::string looked_text = archive::shown_text(looked_said.take(), true);

    archive::kept_messages said;
    job.root = dir.path("sds");
    job.carry_before = job.inputs.size();
    // convert_group writes under its own "sds" root. Its result, messages and day files must match
    // the look-first run's.
    const archive::group_result r = archive::convert_group(job, said);
    EXPECT_EQ(r.status, c.status) << looked_text;
    EXPECT_EQ(r.records, first.records);
    EXPECT_EQ(r.gaps, first.gaps);
    EXPECT_EQ(archive::shown_text(said.take(), true), looked_text) << looked_text;
    // Day files are compared by relative path and bytes, so both runs must have written the same
    // files with the same content.
    EXPECT_EQ(day_files_below(job.root), day_files_below(dir.path("looked")));
    // A refused group leaves no day file. It also leaves no file at all under its root, which is
    // checked with files_below because day_files_below skips hidden temporary names.
    if (c.status == archive::group_status::FAILED) {
        EXPECT_TRUE(first.refused);
        EXPECT_TRUE(day_files_below(job.root).empty());
        EXPECT_TRUE(!std::filesystem::exists(job.root) || fixture::files_below(job.root).empty())
            << "a temporary file was left";
        return;
    }
    EXPECT_GT(r.records, 0U);
    archive::manifest m;
    // The group's manifest, found by sds_manifest for this station and day, must parse before its
    // fields are compared with the report.
    ASSERT_TRUE(archive::parse_manifest(
        fixture::read_file(archive::sds_manifest(job.root, job.options, "Q", job.day)), m));
    // The manifest holds it to the millisecond.
    EXPECT_NEAR(m.covered, first.covered, 0.0005);
    // Both the carry and the first record are compared as the text carry_text makes of the
    // report's values.
    EXPECT_EQ(m.carry_made, mseed::carry_text(first.carry));
    EXPECT_EQ(m.first_record, mseed::carry_text(first.first_record));
}

INSTANTIATE_TEST_SUITE_P(Table, OnePassSds, testing::ValuesIn(SDS_CASES),
                         [](const testing::TestParamInfo<sds_case> &i) { return i.param.name; });

// The observer sees every record read, also those a window leaves out, with its samples.
TEST(OnePassObserver, SeesEveryRecordReadWithItsSamples) {
    fixture::TempDir dir;
    const half_hour h = at(20, 6);
    const std::string path = fixture::write_half_hour(dir.path("raw"), h);
    const fixture::FileLayout layout = fixture::half_hour_layout(h);
    const Trelvo::thread_message_sink quiet(nullptr, nullptr);
    // The run happens twice, the second time with a start at the fifth record's instant (index 4).
    // The observer must still see all six records both times.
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
            // The sample is read inside the callback and stored. It is compared afterwards with
            // the layout's samples[2][511] for the same record.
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
            // Record i's instant equals half_hour_instant(h, i), the instant the fixture gives
            // record i of the file.
            EXPECT_EQ(seen[i].instant, fixture::half_hour_instant(h, static_cast<int>(i)));
            EXPECT_EQ(seen[i].time_words[0], layout.records[i].time0);
            EXPECT_EQ(seen[i].time_words[1], layout.records[i].time1);
            EXPECT_EQ(firsts[i], layout.records[i].samples[2][511]);
        }
    }
}

} // namespace
