// Tests of the grouping of an archive's files by station and day, and of the selection.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_groups.h"
#include "trelvo.h"

namespace {

// Fails the running test, without stopping it, when text is not a real date, and then returns 0.
long long day_of(const char *text) {
    long long day = 0;
    EXPECT_TRUE(archive::parse_day(text, day)) << text;
    return day;
}

// Groups come by day, then by station, and each group's inputs come in slot order. A name with no
// date, a date that does not exist (month 13) and a gzip copy of a slot already held as a plain
// file go into skipped rather than into a group.
TEST(GroupFiles, ByDayThenStationWithInputsInSlotOrderAndMisfitsListed) {
    const std::vector<std::string> paths = {
        "/a/2014/08/20140820/Q4082001.dat",    "/a/2014/08/20140819/R4081903.dat",
        "/a/2014/08/20140819/Q4081921.dat.gz", "/a/2014/08/20140819/Q4081902.dat",
        "/a/2014/08/20140819/notes.txt",       "/a/2014/08/20140819/Q4081921.dat",
        "/a/2014/13/20141301/Q4130120.dat"};
    std::vector<archive::skipped_file> skipped;
    const std::vector<archive::group> groups =
        archive::group_files(paths, archive::selection(), skipped);
    ASSERT_EQ(groups.size(), 3U);
    EXPECT_EQ(groups[0].station, 'Q');
    EXPECT_EQ(groups[0].day, day_of("2014-08-19"));
    EXPECT_EQ(groups[0].inputs, (std::vector<std::string>{"/a/2014/08/20140819/Q4081902.dat",
                                                          "/a/2014/08/20140819/Q4081921.dat"}));
    EXPECT_EQ(groups[1].station, 'R');
    EXPECT_EQ(groups[1].day, day_of("2014-08-19"));
    EXPECT_EQ(groups[2].station, 'Q');
    EXPECT_EQ(groups[2].day, day_of("2014-08-20"));
    ASSERT_EQ(skipped.size(), 3U);
    EXPECT_EQ(skipped[0].path, "/a/2014/08/20140819/notes.txt");
    EXPECT_EQ(skipped[0].why, archive::misfit::NO_DATE);
    EXPECT_EQ(skipped[1].why, archive::misfit::BAD_DATE);
    EXPECT_EQ(skipped[2].path, "/a/2014/08/20140819/Q4081921.dat.gz");
    EXPECT_EQ(skipped[2].why, archive::misfit::DUPLICATE_SLOT);
}

// One row: the paths are given without the leading slash, and the expected inputs and
// duplicate-slot paths are compared after that slash is cut off again.
struct duplicate_case {
    const char *name;
    bool borrow;                         // group_files_borrowing
    const char *from;                    // first day selected; empty: every day
    std::vector<std::string> paths;      // below /
    std::vector<std::string> inputs;     // every group's inputs, group after group
    std::vector<std::string> duplicates; // skipped as duplicate-slot
};

void PrintTo(const duplicate_case &c, std::ostream *os) { *os << c.name; }

// These rows show which copy of a slot wins: a plain name over a gzip one, otherwise the first by
// path. So .txt beats .dat.gz and .txt.gz, and the losers are listed in path order. Files of an
// unselected day are not listed at all, and the duplicate of a lent slot is listed once.
const duplicate_case DUPLICATE_CASES[] = {
    {"plain_file_beside_its_gzip_copy",
     false,
     "",
     {"a/2014/08/20140819/Q4081920.dat.gz", "a/2014/08/20140819/Q4081920.dat"},
     {"a/2014/08/20140819/Q4081920.dat"},
     {"a/2014/08/20140819/Q4081920.dat.gz"}},
    {"two_gzip_copies_first_by_path",
     false,
     "",
     {"b/2014/08/20140819/Q4081920.dat.gz", "a/2014/08/20140819/Q4081920.dat.gz"},
     {"a/2014/08/20140819/Q4081920.dat.gz"},
     {"b/2014/08/20140819/Q4081920.dat.gz"}},
    {"two_plain_names_first_by_path",
     false,
     "",
     {"a/2014/08/20140819/Q4081920.txt", "a/2014/08/20140819/Q4081920.dat"},
     {"a/2014/08/20140819/Q4081920.dat"},
     {"a/2014/08/20140819/Q4081920.txt"}},
    {"three_copies",
     false,
     "",
     {"a/2014/08/20140819/Q4081920.txt.gz", "a/2014/08/20140819/Q4081920.dat.gz",
      "a/2014/08/20140819/Q4081920.txt"},
     {"a/2014/08/20140819/Q4081920.txt"},
     {"a/2014/08/20140819/Q4081920.dat.gz", "a/2014/08/20140819/Q4081920.txt.gz"}},
    {"other_station_or_slot_is_no_duplicate",
     false,
     "",
     {"a/2014/08/20140819/R4081920.dat", "a/2014/08/20140819/Q4081921.dat",
      "a/2014/08/20140819/Q4081920.dat"},
     {"a/2014/08/20140819/Q4081920.dat", "a/2014/08/20140819/Q4081921.dat",
      "a/2014/08/20140819/R4081920.dat"},
     {}},
    {"day_not_selected_is_not_listed",
     false,
     "2014-08-20",
     {"a/2014/08/20140819/Q4081920.dat.gz", "a/2014/08/20140819/Q4081920.dat"},
     {},
     {}},
    // Lent to the next day, which is selected: listed, and lent once.
    {"lent_slot",
     true,
     "2014-08-20",
     {"a/2014/08/20140819/Q4081947.dat", "a/2014/08/20140819/Q4081947.dat.gz",
      "a/2014/08/20140820/Q4082001.dat"},
     {"a/2014/08/20140819/Q4081947.dat", "a/2014/08/20140820/Q4082001.dat"},
     {"a/2014/08/20140819/Q4081947.dat.gz"}},
};

class DuplicateSlot : public ::testing::TestWithParam<duplicate_case> {};

TEST_P(DuplicateSlot, OneFileIsTakenAndTheOthersListed) {
    const duplicate_case &c = GetParam();
    // The rows' relative paths are made absolute under / here, then cut back by root.size() before
    // comparing.
    const std::string root = "/";
    std::vector<std::string> paths;
    for (const std::string &p : c.paths)
        paths.push_back(root + p);
    archive::selection chosen;
    // An empty from string means no lower bound, so every day is selected.
    chosen.has_from = *c.from != '\0';
    if (chosen.has_from)
        chosen.from = day_of(c.from);
    std::vector<archive::skipped_file> skipped;
    const std::vector<archive::group> groups =
        c.borrow ? archive::group_files_borrowing(paths, chosen, skipped)
                 : archive::group_files(paths, chosen, skipped);
    std::vector<std::string> inputs;
    for (const archive::group &g : groups)
        for (const std::string &input : g.inputs)
            inputs.push_back(input.substr(root.size()));
    std::vector<std::string> duplicates;
    for (const archive::skipped_file &k : skipped) {
        // Every skip in these rows must be a duplicate slot; any other reason fails the row.
        EXPECT_EQ(k.why, archive::misfit::DUPLICATE_SLOT) << k.path;
        duplicates.push_back(k.path.substr(root.size()));
    }
    EXPECT_EQ(inputs, c.inputs);
    EXPECT_EQ(duplicates, c.duplicates);
}

INSTANTIATE_TEST_SUITE_P(Groups, DuplicateSlot, ::testing::ValuesIn(DUPLICATE_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// One row of the borrowing test: optional day bounds and the expected groups, each written as
// station, day, borrowed names, a bar, then its own names.
struct borrowing_case {
    const char *name;
    const char *from; // empty: no bound
    const char *to;
    // "Q 2014-08-20: Q4081947 | Q4082001" per group: borrowed inputs, then its own
    std::vector<std::string> want;
};

void PrintTo(const borrowing_case &c, std::ostream *os) { *os << c.name; }

// With every day selected, the 21st gets a group holding nothing but the 20th's slot 47. R4081945,
// before slot 46, is lent nowhere, and borrowed files are never listed as skipped.
const borrowing_case BORROWING_CASES[] = {
    {"every_day",
     "",
     "",
     {"Q 2014-08-19: | Q4081902 Q4081946 Q4081947", "R 2014-08-19: | R4081945",
      "Q 2014-08-20: Q4081946 Q4081947 | Q4082001 Q4082047", "Q 2014-08-21: Q4082047 |"}},
    // Lent by a day that is not selected; the day they reach is left out with its own.
    {"first_day_left_out",
     "2014-08-20",
     "2014-08-20",
     {"Q 2014-08-20: Q4081946 Q4081947 | Q4082001 Q4082047"}},
};

class Borrowing : public ::testing::TestWithParam<borrowing_case> {};

TEST_P(Borrowing, TheNextDayTakesTheFilesFrom2300On) {
    const std::vector<std::string> paths = {
        "/a/2014/08/20140820/Q4082001.dat", "/a/2014/08/20140819/Q4081947.dat",
        "/a/2014/08/20140819/Q4081946.dat", "/a/2014/08/20140819/R4081945.dat",
        "/a/2014/08/20140819/Q4081902.dat", "/a/2014/08/20140820/Q4082047.dat"};
    archive::selection chosen;
    chosen.has_from = *GetParam().from != '\0';
    chosen.has_to = *GetParam().to != '\0';
    if (chosen.has_from)
        chosen.from = day_of(GetParam().from);
    if (chosen.has_to)
        chosen.to = day_of(GetParam().to);
    std::vector<archive::skipped_file> skipped;
    std::vector<std::string> got;
    // group_files_borrowing puts a group's borrowed inputs first, and borrowed is the index of its
    // first own input.
    for (const archive::group &g : archive::group_files_borrowing(paths, chosen, skipped)) {
        std::string line =
            std::string(1, g.station) + " " + Trelvo::utc_day_text(g.day * 86400) + ":";
        // The bar goes before index borrowed, and eight characters of each base name drop the .dat
        // extension, e.g. Q4081947.
        for (std::size_t i = 0; i < g.inputs.size(); ++i)
            line +=
                (i == g.borrowed ? " | " : " ") + g.inputs[i].substr(g.inputs[i].rfind('/') + 1, 8);
        // When every input is borrowed, the loop never reaches index borrowed, so the bar is added
        // at the end.
        if (g.borrowed == g.inputs.size())
            line += " |";
        got.push_back(line);
    }
    EXPECT_EQ(got, GetParam().want);
    EXPECT_TRUE(skipped.empty());
}

INSTANTIATE_TEST_SUITE_P(Groups, Borrowing, ::testing::ValuesIn(BORROWING_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// A day whose slot 47 is there reads the next day's slot 0 files after its own, selected or
// not; lends_from points at its first own file from slot 46 on, where the next day begins.
TEST(Borrowing, ADayWithItsLastSlotReadsTheNextDaysFirstFiles) {
    const std::vector<std::string> paths = {
        "/a/2014/08/20140820/Q4082000.dat",    "/a/2014/08/20140819/Q4081947.dat",
        "/a/2014/08/20140819/Q4081946.dat",    "/a/2014/08/20140819/Q4081910.dat",
        "/a/2014/08/20140820/Q4082046.dat.gz", "/a/2014/08/20140821/Q4082100.dat",
        "/a/2014/08/20140818/Q4081800.dat"};
    archive::selection chosen;
    chosen.has_to = true;
    chosen.to = day_of("2014-08-20");
    std::vector<archive::skipped_file> skipped;
    const auto groups = archive::group_files_borrowing(paths, chosen, skipped);
    // The groups are the 18th, the 19th and the 20th; the 21st lies past to and is left out
    // although one of its files exists.
    ASSERT_EQ(groups.size(), 3U);
    // The 18th has no slot 47: nothing of the 19th.
    EXPECT_EQ(groups[0].inputs.size(), 1U);
    // lends_from equals the input count when no own file is from slot 46 on.
    EXPECT_EQ(groups[0].lends_from, 1U);
    const std::vector<std::string> nineteenth = {
        "/a/2014/08/20140819/Q4081910.dat", "/a/2014/08/20140819/Q4081946.dat",
        "/a/2014/08/20140819/Q4081947.dat", "/a/2014/08/20140820/Q4082000.dat"};
    // The 19th's own files come in slot order, followed by the 20th's slot 0 file; lends_from 1
    // points at Q4081946.
    EXPECT_EQ(groups[1].inputs, nineteenth);
    EXPECT_EQ(groups[1].lends_from, 1U);
    // The 20th ends with slot 46: the 21st's first file stays the 21st's (not selected).
    ASSERT_EQ(groups[2].inputs.size(), 4U);
    // The two borrowed files are the 19th's slots 46 and 47, followed by the 20th's own slots 0
    // and 46. lends_from 3 is the gzip slot 46 file, which counts by its slot just like a plain
    // name.
    EXPECT_EQ(groups[2].borrowed, 2U);
    EXPECT_EQ(groups[2].lends_from, 3U);
    EXPECT_EQ(groups[2].inputs.back(), "/a/2014/08/20140820/Q4082046.dat.gz");
    EXPECT_TRUE(skipped.empty());
}

// One row: a station list in parse_stations form, inclusive day bounds, and the groups expected.
struct selection_case {
    const char *name;
    const char *stations; // empty: every station
    const char *from;     // empty: no bound
    const char *to;
    std::vector<std::string> want; // "Q 2014-08-19" per group taken
};

// A row prints as its name in test listings.
void PrintTo(const selection_case &c, std::ostream *os) { *os << c.name; }

// Bounds are inclusive (one_day takes the 20th alone), and the station filter combines with the
// day bounds. A station with no files gives no groups rather than an error.
const selection_case SELECTION_CASES[] = {
    {"everything", "", "", "", {"Q 2014-08-19", "R 2014-08-19", "Q 2014-08-20", "R 2014-08-21"}},
    {"one_station", "R", "", "", {"R 2014-08-19", "R 2014-08-21"}},
    {"stations_with_commas", "Q,R", "2014-08-20", "", {"Q 2014-08-20", "R 2014-08-21"}},
    {"one_day", "", "2014-08-20", "2014-08-20", {"Q 2014-08-20"}},
    {"up_to", "", "", "2014-08-19", {"Q 2014-08-19", "R 2014-08-19"}},
    {"nothing", "S", "", "", {}},
};

class Selection : public ::testing::TestWithParam<selection_case> {};

TEST_P(Selection, TakesTheGroupsAsked) {
    const selection_case &c = GetParam();
    archive::selection chosen;
    // parse_stations writes the chosen letters into chosen.stations; left empty, every station is
    // taken.
    if (c.stations[0] != '\0') {
        ASSERT_TRUE(archive::parse_stations(c.stations, chosen.stations));
    }
    if (c.from[0] != '\0') {
        chosen.has_from = true;
        chosen.from = day_of(c.from);
    }
    if (c.to[0] != '\0') {
        chosen.has_to = true;
        chosen.to = day_of(c.to);
    }
    std::vector<archive::skipped_file> skipped;
    const auto groups = archive::group_files(
        {"/a/2014/08/20140819/Q4081920.dat", "/a/2014/08/20140819/R4081920.dat",
         "/a/2014/08/20140820/Q4082020.dat", "/a/2014/08/20140821/R4082120.dat"},
        chosen, skipped);
    std::vector<std::string> got;
    for (const auto &g : groups)
        got.push_back(std::string(1, g.station) + " " + Trelvo::utc_day_text(g.day * 86400));
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(skipped.empty());
}

INSTANTIATE_TEST_SUITE_P(Groups, Selection, ::testing::ValuesIn(SELECTION_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// A list is either a run of single letters or letters split by single commas. An item longer than
// one letter, an empty item and an empty list are refused, and both forms give the same letters,
// so Q,R gives QR.
TEST(ParseStations, TakesLettersOrCommaSeparatedItems) {
    std::string stations;
    ASSERT_TRUE(archive::parse_stations("QRS", stations));
    EXPECT_EQ(stations, "QRS");
    ASSERT_TRUE(archive::parse_stations("Q,R", stations));
    EXPECT_EQ(stations, "QR");
    for (const char *bad : {"", "Q,,R", "QR,S", "Q,"})
        EXPECT_FALSE(archive::parse_stations(bad, stations)) << bad;
}

// Days are counted from 1970-01-01 as day 0, and leap days are checked. Only the full YYYY-MM-DD
// form is accepted: no time part, no compact form, no one-digit month.
TEST(ParseDay, TakesDatesThatExistOnly) {
    long long day = 0;
    ASSERT_TRUE(archive::parse_day("1970-01-02", day));
    EXPECT_EQ(day, 1);
    ASSERT_TRUE(archive::parse_day("2016-02-29", day));
    EXPECT_EQ(Trelvo::utc_day_text(day * 86400), "2016-02-29");
    for (const char *bad :
         {"2015-02-29", "2014-13-01", "2014-8-19", "2014-08-19T00:00:00Z", "20140819", ""})
        EXPECT_FALSE(archive::parse_day(bad, day)) << bad;
}

} // namespace
