// Tests of the manifest beside each output and of the rule that keeps an output as it is.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_manifest.h"

namespace {

// A manifest with figures and two inputs; one input's path holds blanks and the other's last
// number is negative, and both must survive the text form.
archive::manifest sample() {
    archive::manifest m;
    m.options = archive::options_text(true, false, true);
    m.inputs = {{"2014/08/20140819/Q4081920.dat", 216004, 1408442400123456789LL},
                {"2014/08/20140819/Q4081921 with blanks.dat.gz", 99, -5}};
    m.status = "damaged";
    m.has_figures = true;
    m.records = 140;
    m.gaps = 2;
    m.covered = 3584.25;
    return m;
}

TEST(Manifest, ReadsBackWhatWasWritten) {
    const archive::manifest m = sample();
    archive::manifest back;
    ASSERT_TRUE(archive::parse_manifest(archive::manifest_text(m), back));
    // options_text(true, false, true) is stored as text and reads back as sort=1 dedupe=0
    // unix_time=1.
    EXPECT_EQ(back.options, "sort=1 dedupe=0 unix_time=1");
    EXPECT_EQ(back.inputs, m.inputs);
    EXPECT_EQ(back.status, "damaged");
    ASSERT_TRUE(back.has_figures);
    EXPECT_EQ(back.records, 140U);
    EXPECT_EQ(back.gaps, 2U);
    EXPECT_DOUBLE_EQ(back.covered, 3584.25);
}

// The manifest written with the plan has options and inputs but no status. Parsing must still
// accept it, and the status line appended later is enough for is_current, with no figures.
TEST(Manifest, APlansManifestIsCompletedByItsStatusLine) {
    archive::manifest pending = sample();
    pending.status.clear();
    archive::manifest back;
    // Without its status, a manifest does not let an output stay.
    ASSERT_TRUE(archive::parse_manifest(archive::manifest_text(pending), back));
    EXPECT_TRUE(back.status.empty());
    EXPECT_FALSE(archive::is_current(back, pending.options, pending.inputs, true));
    // What the plan's command appends.
    ASSERT_TRUE(archive::parse_manifest(archive::manifest_text(pending) + "status ok\n", back));
    EXPECT_EQ(back.status, "ok");
    EXPECT_FALSE(back.has_figures);
    EXPECT_TRUE(archive::is_current(back, pending.options, pending.inputs, true));
}

TEST(Manifest, AnSdsDaysCarriesReadBackBeforeItsStatus) {
    archive::manifest m = sample();
    m.carry_used = "-";
    m.first_record = "1408406400/0x1.99999999999ap+4/0x1.4p+4/0/0";
    m.carry_made = "1408492700/0x1.99999999999ap+4/0x1.4p+4/1408406400/1728000";
    const std::string text = archive::manifest_text(m);
    // The carry lines must come before status in the text, since the parser refuses them after it.
    EXPECT_LT(text.find("\ncarry_made "), text.find("\nstatus "));
    archive::manifest back;
    ASSERT_TRUE(archive::parse_manifest(text, back));
    EXPECT_EQ(back.carry_used, m.carry_used);
    EXPECT_EQ(back.first_record, m.first_record);
    EXPECT_EQ(back.carry_made, m.carry_made);
    // Combined outputs' manifests have none.
    EXPECT_EQ(archive::manifest_text(sample()).find("carry"), std::string::npos);
}

struct broken_case {
    const char *name;
    const char *text;
};

// A row prints as its name in test listings.
void PrintTo(const broken_case &c, std::ostream *os) { *os << c.name; }

// Each row breaks one rule of the text: the version 1 header first, a final newline, options
// before any input, and inputs before the carry lines and status. Others break the rules that
// carry_used, first_record and carry_made come together and in that order, that a size is not
// negative, that there is a path and a known status, and that no line is of an unknown kind.
const broken_case BROKEN_CASES[] = {
    {"empty", ""},
    {"other_version", "trelvo_archive manifest 2\noptions sort=0 dedupe=0 unix_time=0\n"},
    {"cut_off", "trelvo_archive manifest 1\noptions sort=0 dedupe=0 unix_time=0\ninput 1 2 a"},
    {"no_options", "trelvo_archive manifest 1\ninput 1 2 a\nstatus ok\n"},
    {"input_after_status", "trelvo_archive manifest 1\noptions x\nstatus ok\ninput 1 2 a\n"},
    {"bad_size", "trelvo_archive manifest 1\noptions x\ninput -1 2 a\n"},
    {"no_path", "trelvo_archive manifest 1\noptions x\ninput 1 2\n"},
    {"unknown_status", "trelvo_archive manifest 1\noptions x\nstatus maybe\n"},
    {"figures_in_part", "trelvo_archive manifest 1\noptions x\nstatus ok\nrecords 3\n"},
    {"unknown_line", "trelvo_archive manifest 1\noptions x\nstatus ok\nextra 1\n"},
    {"carry_without_the_rest", "trelvo_archive manifest 1\noptions x\ncarry_used -\nstatus ok\n"},
    {"carry_made_first", "trelvo_archive manifest 1\noptions x\ncarry_made -\ncarry_used -\n"},
    {"carry_after_status",
     "trelvo_archive manifest 1\noptions x\nstatus ok\ncarry_used -\nfirst_record -\n"
     "carry_made -\n"},
    {"input_after_carry",
     "trelvo_archive manifest 1\noptions x\ncarry_used -\nfirst_record -\ncarry_made -\n"
     "input 1 2 a\n"},
};

class BrokenManifest : public ::testing::TestWithParam<broken_case> {};

TEST_P(BrokenManifest, IsNoManifest) {
    archive::manifest m;
    EXPECT_FALSE(archive::parse_manifest(GetParam().text, m));
}

INSTANTIATE_TEST_SUITE_P(Manifests, BrokenManifest, ::testing::ValuesIn(BROKEN_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// One row: what differs between the recorded manifest and the run now, and whether the output may
// stay.
struct current_case {
    const char *name;
    bool same_options;
    int changed_input; // -1: none; otherwise which input's time moves on
    bool extra_input;
    bool output_exists;
    bool want;
};

void PrintTo(const current_case &c, std::ostream *os) { *os << c.name; }

// Each row changes one thing from unchanged, and any single change, a missing output included,
// refuses the output.
const current_case CURRENT_CASES[] = {
    {"unchanged", true, -1, false, true, true},
    {"output_gone", true, -1, false, false, false},
    {"other_options", false, -1, false, true, false},
    {"input_touched", true, 1, false, true, false},
    {"late_file", true, -1, true, true, false},
};

class IsCurrent : public ::testing::TestWithParam<current_case> {};

TEST_P(IsCurrent, KeepsOnlyAnOutputOfTheSameInputsAndOptions) {
    const current_case &c = GetParam();
    archive::manifest recorded;
    recorded.options = archive::options_text(false, false, false);
    recorded.inputs = {{"a", 10, 1000}, {"b", 20, 1500}};
    recorded.status = "ok";
    // Starts from the recorded inputs, so a row changes them only where it asks.
    std::vector<archive::input_stamp> now = recorded.inputs;
    // Moving one input's time by a single nanosecond is enough to refuse the output.
    if (c.changed_input >= 0)
        now[static_cast<std::size_t>(c.changed_input)].mtime_ns += 1;
    // A third input whose time is earlier than the others' still counts as a change.
    if (c.extra_input)
        now.push_back({"c", 30, 900});
    // These options differ from the recorded ones only in sort.
    const std::string options =
        c.same_options ? recorded.options : archive::options_text(true, false, false);
    EXPECT_EQ(archive::is_current(recorded, options, now, c.output_exists), c.want);
}

INSTANTIATE_TEST_SUITE_P(Manifests, IsCurrent, ::testing::ValuesIn(CURRENT_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
