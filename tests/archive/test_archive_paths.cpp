// Tests of where an archive's files belong (against the reading library's own path rule), the
// output name template and the names written beside an output.
#include <cstdio>
#include <ctime>
#include <ostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "archive_paths.h"
#include "trelvo.h"
#include "trelvo_internal.h"

namespace {

using archive::misfit;

// want is read_place's verdict. station, day and slot are checked only when it is NONE.
struct place_case {
    const char *name;
    const char *path;
    misfit want;
    char station;
    const char *day; // the day when it fits
    int slot;
};

// A row prints as its name in test listings.
void PrintTo(const place_case &c, std::ostream *os) { *os << c.name; }

// A path fits when it holds year, month and date folders and then a name: station, last year
// digit, month, day and a two-digit slot from 0 to 47, plus an optional extension. For example,
// Q4081920 under 2014/08/20140819 gives station Q and slot 20. A slot of 48 or a date that differs
// from its folders gives NO_DATE.
const place_case PLACE_CASES[] = {
    {"convention", "/data/2014/08/20140819/Q4081920.dat", misfit::NONE, 'Q', "2014-08-19", 20},
    {"gzip_extension", "/d/2014/08/20140819/R4081947.dat.gz", misfit::NONE, 'R', "2014-08-19", 47},
    {"no_extension", "./2014/08/20140819/Q4081900", misfit::NONE, 'Q', "2014-08-19", 0},
    {"leap_day", "a/2016/02/20160229/Z6022901.txt", misfit::NONE, 'Z', "2016-02-29", 1},
    {"digit_station", "x/2014/08/20140819/74081920.dat", misfit::NONE, '7', "2014-08-19", 20},
    {"relative_from_the_year", "2014/08/20140819/Q4081920.dat", misfit::NONE, 'Q', "2014-08-19",
     20},
    {"name_alone", "Q4081920.dat", misfit::NO_DATE, 0, "", 0},
    {"slot_48", "/d/2014/08/20140819/Q4081948.dat", misfit::NO_DATE, 0, "", 0},
    {"name_of_another_day", "/d/2014/08/20140820/Q4081920.dat", misfit::NO_DATE, 0, "", 0},
    {"year_digit_wrong", "/d/2014/08/20140819/Q5081920.dat", misfit::NO_DATE, 0, "", 0},
    {"notes", "/d/2014/08/20140819/notes.txt", misfit::NO_DATE, 0, "", 0},
    {"day_file_of_a_run", "/d/2014/08/20140819/Q140819.dat", misfit::NO_DATE, 0, "", 0},
    {"date_in_a_folder_name", "/d/2014/08/20140819/Q4081920/x.dat", misfit::NOT_NAMED, 0, "", 0},
    {"longer_name", "/d/2014/08/20140819/Q408192000.dat", misfit::NOT_NAMED, 0, "", 0},
    {"separators_not_folders", "/d/2014-08-20140819-Q4081920.dat", misfit::NOT_NAMED, 0, "", 0},
    {"month_13", "/d/2014/13/20141301/Q4130120.dat", misfit::BAD_DATE, 0, "", 0},
    {"june_31", "/d/2014/06/20140631/Q4063120.dat", misfit::BAD_DATE, 0, "", 0},
    {"line_feed", "/d/2014/08/20140819/Q4081920.dat\nx", misfit::CONTROL, 0, "", 0},
};

class ReadPlace : public ::testing::TestWithParam<place_case> {};

TEST_P(ReadPlace, FollowsTheLibrarysRule) {
    const place_case &c = GetParam();
    archive::place p;
    ASSERT_EQ(archive::read_place(c.path, p), c.want);
    std::time_t library_day = 0;
    const bool library_found = Trelvo::detail::parse_path_date(c.path, &library_day);
    // For NO_DATE rows the library must find no date either. NOT_NAMED, BAD_DATE and CONTROL rows
    // are checked only for their verdict.
    if (c.want == misfit::NO_DATE) {
        EXPECT_FALSE(library_found) << "the library finds a date: the two rules differ";
        return;
    }
    if (c.want != misfit::NONE)
        return;
    EXPECT_EQ(p.station, c.station);
    // p.day counts days, so it is turned into seconds for the day text. For example, 2014-08-19 is
    // day 16301, which is 1408406400 s.
    EXPECT_EQ(Trelvo::utc_day_text(p.day * 86400), c.day);
    EXPECT_EQ(p.slot, c.slot);
    // The reader of the file takes the same day and station.
    ASSERT_TRUE(library_found);
    EXPECT_EQ(static_cast<long long>(library_day), p.day * 86400);
    std::time_t time_base = 0;
    char station = 0;
    Trelvo::detail::parse_path_slot(c.path, &time_base, &station);
    EXPECT_EQ(station, c.station);
    // The library's time base is the slot's whole hour, (slot / 2) * 3600. Slot 20 gives 36000 and
    // slot 47 gives 82800, the same as slot 46.
    EXPECT_EQ(static_cast<long long>(time_base), (c.slot / 2) * 3600LL);
}

INSTANTIATE_TEST_SUITE_P(Paths, ReadPlace, ::testing::ValuesIn(PLACE_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// Where a path's day lies by sscanf alone, over every suffix after a '/': the plain reading of
// the rule, which read_place must give whatever shortcut it takes.
misfit plain_place(const std::string &path, archive::place &p) {
    // Control characters are checked before any date search. The line_feed row gives CONTROL even
    // though a fitting date comes before it.
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return misfit::CONTROL;
    const std::size_t name_start = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    // The scan is tried at the start and after each '/', moving right. A start that fails any
    // check moves on to the next slash, and running out of slashes gives NO_DATE.
    for (std::size_t from = 0;;) {
        int y1, m1, y2, m2, d2, y, m, d, t;
        char c;
        int name_at = -1, name_end = -1;
        // n counts the ten assigned fields, not the %n or %*c ones. %d also accepts leading spaces
        // and a sign, so such characters can pass the scan itself, which is why the fuzz test
        // below feeds them.
        const int n =
            std::sscanf(path.c_str() + from, "%04d%*c%02d%*c%04d%02d%02d%*c%n%c%1d%02d%02d%02d%n",
                        &y1, &m1, &y2, &m2, &d2, &name_at, &c, &y, &m, &d, &t, &name_end);
        // Both years and all three months must agree, the name's day must equal the folder's, the
        // year digit must be the year's last digit, and the slot must lie in 0 to 47.
        if (!(n == 10 && y1 == y2 && m1 == m2 && m1 == m && d == d2 && y1 % 10 == y && t >= 0 &&
              t <= 47)) {
            const std::size_t slash = path.find('/', from);
            if (slash == std::string::npos)
                return misfit::NO_DATE;
            from = slash + 1;
            continue;
        }
        const std::size_t name = from + static_cast<std::size_t>(name_at);
        const std::size_t end = from + static_cast<std::size_t>(name_end);
        // The name must start right after the last slash, span exactly eight characters and end
        // the path or meet a '.'. Q408192000.dat fails because a '0' follows its eighth character.
        bool named =
            name == name_start && end == name + 8 && (end == path.size() || path[end] == '.');
        // Every character after the station must be a digit. This rejects the spaces and signs
        // that sscanf let through.
        for (std::size_t k = name + 1; named && k < end; ++k)
            named = path[k] >= '0' && path[k] <= '9';
        if (!named)
            return misfit::NOT_NAMED;
        // The round trip through civil dates catches impossible days: June 31 comes back as July
        // 1, whose month differs, so the result is BAD_DATE.
        const long long day = Trelvo::days_from_civil(y1, m1, d);
        const Trelvo::civil_date back = Trelvo::civil_from_days(day);
        if (y1 < 1 || back.year != y1 || back.month != m1 || back.day != d)
            return misfit::BAD_DATE;
        p.station = c;
        p.day = day;
        p.slot = t;
        return misfit::NONE;
    }
}

TEST(ReadPlace, GivesWhatSscanfAloneGivesForPathsNearTheRule) {
    // Paths of the rule's shape, each character now and then a space, a sign, a slash, a
    // letter or another digit: the shortcut for all-digit places must not change a verdict.
    std::mt19937 rng(20261218);
    const std::string bases[] = {"/d/2014/08/20140819/Q4081920.dat",
                                 "x/2019/12/20191231/Z9123147.dat.gz", "2009/01/20090101/a9010100"};
    const char others[] = " +-/Q.90";
    // sizeof others counts the closing NUL, so the range 0 to sizeof - 2 picks among the eight
    // characters.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof others - 2);
    std::size_t fitting = 0;
    for (int k = 0; k < 30000; ++k) {
        std::string path = bases[k % 3];
        std::uniform_int_distribution<std::size_t> at(0, path.size() - 1);
        // changes runs from 0 to 3 and steps every three iterations, while the base steps every
        // iteration. Each base therefore meets each number of changes.
        for (int changes = k / 3 % 4; changes > 0; --changes)
            path[at(rng)] = others[pick(rng)];
        // Every seventh path is cut to a random length shorter than itself, so truncated paths are
        // compared too.
        if (k % 7 == 0)
            path = path.substr(0, at(rng));
        archive::place fast;
        archive::place plain;
        const misfit want = plain_place(path, plain);
        ASSERT_EQ(archive::read_place(path, fast), want) << path;
        if (want == misfit::NONE) {
            ++fitting;
            EXPECT_EQ(fast.station, plain.station) << path;
            EXPECT_EQ(fast.day, plain.day) << path;
            EXPECT_EQ(fast.slot, plain.slot) << path;
        }
    }
    // At least 1000 of the paths must fit, so the comparison covers real matches and not only
    // rejections.
    EXPECT_GT(fitting, 1000u);
}

struct template_case {
    const char *name;
    const char *name_template;
    const char *wrong; // part of the complaint; empty when the template is good
};

void PrintTo(const template_case &c, std::ostream *os) { *os << c.name; }

const template_case TEMPLATE_CASES[] = {
    {"default", archive::DEFAULT_TEMPLATE, ""},
    {"flat", "{station}-{date}.dat", ""},
    {"day_of_year", "{year}/{station}/{yday}", ""},
    {"unknown_field", "{year}/{hour}/{station}", "unknown field {hour}"},
    {"unclosed", "{year/{station}", "unknown field {year/{station}"},
    {"stray_close", "{year}}/{station}", "unbalanced }"},
    {"absolute", "/{year}/{station}", "relative"},
    {"parent", "../{station}.dat", ". or .."},
    {"empty_component", "{year}//{station}", "empty folder"},
    {"trailing_slash", "{year}/{station}/", "empty folder"},
    {"no_station", "{year}/{date}.dat", "needs {station}"},
    {"empty", "", "empty"},
};

class CheckTemplate : public ::testing::TestWithParam<template_case> {};

TEST_P(CheckTemplate, SaysWhatIsWrong) {
    const template_case &c = GetParam();
    // A good template gives an empty string. A bad one must give a complaint that contains the
    // row's words.
    const std::string wrong = archive::check_template(c.name_template);
    if (c.wrong[0] == '\0')
        EXPECT_EQ(wrong, "");
    else
        EXPECT_NE(wrong.find(c.wrong), std::string::npos) << wrong;
}

INSTANTIATE_TEST_SUITE_P(Templates, CheckTemplate, ::testing::ValuesIn(TEMPLATE_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

struct expand_case {
    const char *name;
    const char *name_template;
    char station;
    const char *day;
    const char *want;
};

void PrintTo(const expand_case &c, std::ostream *os) { *os << c.name; }

// every_field for R on 2009-01-05 joins 2009, 09, 9, 01, 05, 005, 2009-01-05 and R in that order.
const expand_case EXPAND_CASES[] = {
    {"default", archive::DEFAULT_TEMPLATE, 'Q', "2014-08-19", "2014/08/20140819/Q140819.dat"},
    {"every_field", "{year}{yy}{y}{month}{day}{yday}{date}{station}", 'R', "2009-01-05",
     "20090990105005"
     "2009-01-05R"},
    {"last_day_of_a_leap_year", "{yday}", 'Q', "2016-12-31", "366"},
    {"year_2000", "{yy}{y}", 'Q', "2000-03-01", "000"},
};

class ExpandTemplate : public ::testing::TestWithParam<expand_case> {};

TEST_P(ExpandTemplate, FillsTheFields) {
    const expand_case &c = GetParam();
    double seconds = 0;
    // The day text is parsed to UTC seconds and divided by 86400 into the day number that
    // expand_template takes.
    ASSERT_TRUE(Trelvo::parse_utc_text(c.day, seconds));
    EXPECT_EQ(archive::expand_template(c.name_template, c.station,
                                       static_cast<long long>(seconds) / 86400),
              c.want);
}

INSTANTIATE_TEST_SUITE_P(Templates, ExpandTemplate, ::testing::ValuesIn(EXPAND_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(NamesBesideAnOutput, AreHiddenInTheOutputsFolderAndKnownAsOwn) {
    const std::string out = "o/2014/08/20140819/Q140819.dat";
    // A temporary name stays in the output's folder, starts with '.' and ends in .trelvo-part. A
    // bare name gets "./" as its folder.
    EXPECT_EQ(archive::temporary_name(out), "o/2014/08/20140819/.Q140819.dat.trelvo-part");
    EXPECT_EQ(archive::manifest_name(out), "o/2014/08/20140819/.Q140819.dat.manifest");
    EXPECT_EQ(archive::temporary_name("day.dat"), "./.day.dat.trelvo-part");
    // Each of these names, reduced to its last component, must count as one of the archive's own
    // names.
    for (const std::string &path :
         {archive::temporary_name(out), archive::manifest_name(out),
          archive::temporary_name(archive::manifest_name(out)), archive::lock_name("o")})
        EXPECT_TRUE(archive::is_own_name(archive::name_of(path))) << path;
    EXPECT_TRUE(archive::is_temporary_name(".Q140819.dat.trelvo-part"));
    EXPECT_FALSE(archive::is_temporary_name(".Q140819.dat.manifest"));
    EXPECT_TRUE(archive::is_manifest_name(".Q140819.dat.manifest"));
    EXPECT_TRUE(archive::is_manifest_name(".XX.Q..2014.231.manifest"));
    // Each of these is refused as a manifest name: a temporary file of a manifest, the lock, a
    // manifest that is not hidden, and a bare ".manifest".
    for (const char *other : {"..Q140819.dat.manifest.trelvo-part", ".trelvo_archive.lock",
                              "Q140819.dat.manifest", ".manifest"})
        EXPECT_FALSE(archive::is_manifest_name(other)) << other;
    // An input is never one of them, hidden or not.
    for (const char *input : {"Q4081920.dat", ".Q4081920.dat", "manifest", ".trelvo-part"})
        EXPECT_FALSE(archive::is_own_name(input)) << input;
}

} // namespace
