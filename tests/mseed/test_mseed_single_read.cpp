// The conversion that opens each input once, at its turn (convert_options::single_read): the
// same report, messages and day files as the conversion that looks at every input first, also
// when an input is refused after days were complete; and the observer of the records it reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "mseed_engine.h"
#include "trelvo.h"

namespace {

using fixture::FileLayout;
using fixture::Form;

constexpr long long AUG20_00H = 1408492800; // 2014-08-20T00:00:00Z

// A file of count contiguous records (25.6 s each) from start, as Unix-time words.
FileLayout unix_file(long long start, int count, int seed) {
    FileLayout f;
    f.header = fixture::header_line('U', 512, "20.0", 'Q');
    for (int k = 0; k < count; ++k) {
        const long long t = start + k * 256 / 10;
        f.records.push_back(fixture::make_record(512, seed + k, static_cast<int>(t & 0xFFFF),
                                                 static_cast<int>(t >> 16)));
    }
    return f;
}

enum class kind {
    BEFORE_MIDNIGHT,
    AFTER_MIDNIGHT,
    EARLIER_SAME_DAY,
    // More samples than the packing holds back (two batches): records reach their day files
    // while the conversion reads on.
    LONG_BEFORE_MIDNIGHT,
    LONG_AFTER_MIDNIGHT,
    OLD_TYPE,
    UNREADABLE,
    CUT_GZIP,
    UNDATED
};

std::string write_input(const fixture::TempDir &dir, kind k, int n) {
    const std::string name = "in" + std::to_string(n) + ".dat";
    switch (k) {
    case kind::BEFORE_MIDNIGHT:
        return fixture::write_data_file(dir, name, unix_file(AUG20_00H - 200, 6, 10));
    case kind::AFTER_MIDNIGHT:
        return fixture::write_data_file(dir, name, unix_file(AUG20_00H + 100, 6, 20));
    case kind::EARLIER_SAME_DAY:
        return fixture::write_data_file(dir, name, unix_file(AUG20_00H - 2000, 4, 30));
    case kind::LONG_BEFORE_MIDNIGHT:
        return fixture::write_data_file(dir, name, unix_file(AUG20_00H - 11000, 420, 70));
    case kind::LONG_AFTER_MIDNIGHT:
        return fixture::write_data_file(dir, name, unix_file(AUG20_00H + 100, 420, 80));
    case kind::OLD_TYPE: {
        FileLayout old = unix_file(AUG20_00H, 3, 40);
        old.header = "T old type header";
        old.new_type = false;
        return fixture::write_data_file(dir, name, old);
    }
    case kind::UNREADABLE: {
        const std::string path = dir.path(name);
        fixture::write_file(path, std::string());
        return path;
    }
    case kind::CUT_GZIP: {
        const std::string packed =
            fixture::gzip_bytes(fixture::file_bytes(unix_file(AUG20_00H + 1000, 40, 50)));
        const std::string path = dir.path(name + ".gz");
        fixture::write_file(path, packed.substr(0, packed.size() / 2));
        return path;
    }
    case kind::UNDATED: {
        // Minute and second words in a folder that names no day: placed in 1970.
        FileLayout f = unix_file(0, 3, 60);
        f.header = fixture::header_line('S', 512, "20.0", 'Q');
        return fixture::write_data_file(dir, name, f);
    }
    }
    return std::string();
}

// Every file below root with its bytes, temporary names included.
std::map<std::string, std::string> files_below(const std::string &root) {
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(root))
        return files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), root).string()] =
                fixture::read_file(e.path().string());
    return files;
}

void keep_text(const Trelvo::message &m, void *context) {
    *static_cast<std::string *>(context) += m.text;
}

struct single_read_case {
    const char *name;
    std::vector<kind> inputs;
    mseed::convert_outcome outcome;
};

void PrintTo(const single_read_case &c, std::ostream *os) { *os << c.name; }

const single_read_case CASES[] = {
    {"two_days", {kind::BEFORE_MIDNIGHT, kind::AFTER_MIDNIGHT}, mseed::convert_outcome::OK},
    // The day the run comes back to is extended from its complete, not yet renamed, file.
    {"day_come_back_to",
     {kind::BEFORE_MIDNIGHT, kind::AFTER_MIDNIGHT, kind::EARLIER_SAME_DAY},
     mseed::convert_outcome::OK},
    // Refused once both days were complete (each trace packed into its day file): nothing
    // written, every refusal said.
    {"refused_after_complete_days",
     {kind::LONG_BEFORE_MIDNIGHT, kind::LONG_AFTER_MIDNIGHT, kind::EARLIER_SAME_DAY, kind::OLD_TYPE,
      kind::UNREADABLE, kind::OLD_TYPE},
     mseed::convert_outcome::FAILED},
    // The looks' messages come before the conversion's, whatever the order of the inputs.
    {"damage_before_unreadable_and_undated",
     {kind::CUT_GZIP, kind::BEFORE_MIDNIGHT, kind::UNREADABLE, kind::UNDATED},
     mseed::convert_outcome::DAMAGED},
};

class SingleRead : public testing::TestWithParam<single_read_case> {
protected:
    fixture::TempDir dir;
};

TEST_P(SingleRead, GivesWhatTheLookAtEveryInputFirstGives) {
    const single_read_case &c = GetParam();
    mseed::prepare_libmseed();
    std::vector<std::string> inputs;
    for (kind k : c.inputs)
        inputs.push_back(write_input(dir, k, static_cast<int>(inputs.size())));
    mseed::convert_options options;
    options.carry_before = 1;
    std::map<bool, mseed::convert_report> reports;
    std::map<bool, std::string> said;
    for (bool single : {false, true}) {
        options.single_read = single;
        const Trelvo::thread_message_sink keep(keep_text, &said[single]);
        reports[single] =
            mseed::convert_to_sds(dir.path(single ? "one" : "looked"), inputs, options);
    }
    const mseed::convert_report &looked = reports[false];
    const mseed::convert_report &one = reports[true];
    EXPECT_EQ(looked.outcome, c.outcome) << said[false];
    EXPECT_EQ(one.outcome, looked.outcome);
    EXPECT_EQ(one.refused, looked.refused);
    EXPECT_EQ(one.unreadable, looked.unreadable);
    EXPECT_EQ(one.damaged, looked.damaged);
    EXPECT_EQ(one.undated, looked.undated);
    EXPECT_EQ(one.records, looked.records);
    EXPECT_EQ(one.segments, looked.segments);
    EXPECT_EQ(one.gaps, looked.gaps);
    EXPECT_EQ(one.samples, looked.samples);
    EXPECT_EQ(one.covered, looked.covered);
    EXPECT_EQ(one.carry, looked.carry);
    EXPECT_EQ(one.first_record, looked.first_record);
    EXPECT_EQ(said[true], said[false]);
    EXPECT_EQ(files_below(dir.path("one")), files_below(dir.path("looked")));
    if (c.outcome == mseed::convert_outcome::FAILED) {
        EXPECT_TRUE(files_below(dir.path("one")).empty());
    } else {
        EXPECT_FALSE(files_below(dir.path("one")).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SingleRead, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<single_read_case> &i) {
                             return i.param.name;
                         });

// With leave_renames the complete day files wait under their temporary names, beside their day
// files, for the caller: renamed, they are the day files of the conversion that renames them.
TEST(LeftRenames, AreTheDayFilesUnderTheirTemporaryNames) {
    fixture::TempDir dir;
    mseed::prepare_libmseed();
    std::vector<std::string> inputs;
    for (kind k : {kind::BEFORE_MIDNIGHT, kind::AFTER_MIDNIGHT, kind::EARLIER_SAME_DAY})
        inputs.push_back(write_input(dir, k, static_cast<int>(inputs.size())));
    mseed::convert_options options;
    options.single_read = true;
    const mseed::convert_report renamed =
        mseed::convert_to_sds(dir.path("renamed"), inputs, options);
    ASSERT_EQ(renamed.outcome, mseed::convert_outcome::OK);
    EXPECT_TRUE(renamed.left_to_rename.empty());

    options.leave_renames = true;
    const std::string root = dir.path("left");
    const mseed::convert_report left = mseed::convert_to_sds(root, inputs, options);
    ASSERT_EQ(left.outcome, mseed::convert_outcome::OK);
    EXPECT_EQ(left.records, renamed.records);
    ASSERT_EQ(left.left_to_rename.size(), 6U); // three channels on two days
    EXPECT_EQ(files_below(root).size(), 6U);   // the temporaries alone
    for (const auto &move : left.left_to_rename) {
        EXPECT_FALSE(std::filesystem::exists(move.second)) << move.second;
        EXPECT_EQ(std::filesystem::path(move.first).parent_path(),
                  std::filesystem::path(move.second).parent_path());
        std::filesystem::rename(move.first, move.second);
    }
    EXPECT_EQ(files_below(root), files_below(dir.path("renamed")));
}

// The observer sees every record read, in order, also those the window leaves out.
TEST(ConvertObserver, SeesEveryRecordReadInOrder) {
    fixture::TempDir dir;
    mseed::prepare_libmseed();
    const std::vector<std::string> inputs = {write_input(dir, kind::BEFORE_MIDNIGHT, 0),
                                             write_input(dir, kind::AFTER_MIDNIGHT, 1)};
    for (bool single : {false, true}) {
        mseed::convert_options options;
        options.single_read = single;
        options.window.from = AUG20_00H * mseed::MICROS;
        std::vector<mseed::record_read> seen;
        options.on_record = [&seen](const mseed::record_read &r) { seen.push_back(r); };
        const mseed::convert_report r =
            mseed::convert_to_sds(dir.path(single ? "one" : "looked"), inputs, options);
        ASSERT_EQ(r.outcome, mseed::convert_outcome::OK);
        ASSERT_EQ(seen.size(), 12U) << single;
        EXPECT_LT(r.records, seen.size()); // the window left some out
        for (std::size_t k = 0; k < seen.size(); ++k) {
            const long long start = k < 6 ? AUG20_00H - 200 : AUG20_00H + 100;
            EXPECT_EQ(seen[k].input, k / 6);
            EXPECT_EQ(seen[k].instant, start + static_cast<long long>(k % 6) * 256 / 10);
            EXPECT_DOUBLE_EQ(seen[k].duration, 25.6);
            EXPECT_EQ(seen[k].frequency, 20.0);
            EXPECT_EQ(seen[k].samples, 512U);
        }
    }
}

// The carry pass opens each input once, reads records only up to where the carry is known, and
// still refuses for an input after it, as a conversion of the same inputs would.
TEST(FollowCarry, ReadsUpToTheCarryAndRefusesForALaterInput) {
    fixture::TempDir dir;
    const std::vector<std::string> good = {write_input(dir, kind::BEFORE_MIDNIGHT, 0),
                                           write_input(dir, kind::AFTER_MIDNIGHT, 1)};
    mseed::convert_options options;
    options.carry_before = 1;
    const mseed::convert_report followed = mseed::follow_carry(good, options);
    const mseed::convert_report converted = mseed::convert_to_sds(dir.path("sds"), good, options);
    EXPECT_FALSE(followed.refused);
    EXPECT_TRUE(followed.carry.has_record);
    EXPECT_EQ(followed.carry, converted.carry);
    EXPECT_EQ(followed.first_record, converted.first_record);

    std::vector<std::string> with_old = good;
    with_old.push_back(write_input(dir, kind::OLD_TYPE, 2));
    const mseed::convert_report refused = mseed::follow_carry(with_old, options);
    EXPECT_TRUE(refused.refused);
    EXPECT_FALSE(refused.carry.has_record);
}

} // namespace
