// trelvo_info end to end: the built tool on files written here; exact standard output, standard
// error and exit status of every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "run_tool.h"

namespace {

using fixture::FileLayout;
using fixture::Form;
using fixture::Record;

// Path of the built tool, taken from the TRELVO_INFO macro, which must be defined when this file
// is built. It is also passed as argv[0], so it shows up inside the expected usage text.
const std::string tool = TRELVO_INFO;
// The year/month/day directories give the files beneath them a path day. Files written outside
// this directory, as in the Unix-time and many-files tests, get path_day=- and their minute words
// land on 1970-01-01.
const std::string day_dir = "2014/08/20140819/";
// Standard error the reader writes for a header that names no frequency, as every old-type file
// has. The old-type tests expect it twice for each such file.
const std::string invalid_header =
    "Invalid comment line\nCouldn't determine sampling frequency\ndefaulting to 18.0Hz\n";

// The exact first two lines of the usage text, which the help and misuse tests compare against.
// The tool path appears twice because the usage text names argv[0].
std::string usage_lines() {
    return "Usage: " + tool +
           " [--gaps] [--records] [--files-from LIST [--null]] FILE...\n       " + tool +
           " --export [--start T] [--end T] [--files-from LIST [--null]] FILE...\n";
}

// The header of 128-sample records at 20 Hz from station Q on 2014-08-19 at clock.
std::string header_at(const std::string &clock) {
    // Kind S, 128 samples per record, 20.0 Hz, station Q. Each record therefore spans 128 / 20 =
    // 6.4 s, the figure behind every expected duration, gap size and overlap below.
    return fixture::header_line('S', 128, "20.0", 'Q', "2014-08-19", clock);
}

// Records of 128 samples with the given (minute, second) time words.
std::vector<Record> at_words(const std::vector<std::pair<int, int>> &words, int seed = 1) {
    // Each record gets the next seed, so neighbouring records carry different samples. A caller
    // that passes its own seed (9, 5 or 4 below) gets samples unlike those of a file written with
    // the default seed 1.
    std::vector<Record> out;
    for (const auto &w : words)
        out.push_back(fixture::make_record(128, seed++, w.first, w.second));
    return out;
}

FileLayout layout(Form form, std::vector<Record> records, const std::string &header) {
    // Every layout uses 128-sample records to match header_at; only the form, the records and the
    // header vary between tests.
    FileLayout s;
    s.form = form;
    s.length = 128;
    s.header = header;
    s.records = std::move(records);
    return s;
}

// Builds count old-type records, all with zero time words and seed 7. Tests call old_type(2) again
// to rebuild the expected samples, which works because the same seed yields the same records.
FileLayout old_type(std::size_t count) {
    FileLayout s =
        layout(Form::BINARY, at_words(std::vector<std::pair<int, int>>(count, {0, 0}), 7),
               "T old type header");
    s.new_type = false;
    return s;
}

// "min=a,b,c max=d,e,f": the smallest and largest sample of each component.
std::string extremes(const Record &r) {
    std::string low = "min=";
    std::string high = " max=";
    for (std::size_t c = 0; c < 3; ++c) {
        // The smallest and largest samples are cast to int, the same whole-number form the tool
        // prints in its record lines.
        const auto mm = std::minmax_element(r.samples[c].begin(), r.samples[c].end());
        low += (c ? "," : "") + std::to_string(static_cast<int>(*mm.first));
        high += (c ? "," : "") + std::to_string(static_cast<int>(*mm.second));
    }
    return low + high;
}

// text with every "{name}" replaced by the path given for that name, so that expected output
// reads as one piece.
std::string filled(std::string text,
                   const std::vector<std::pair<std::string, std::string>> &paths) {
    for (const auto &[name, path] : paths) {
        const std::string key = "{" + name + "}";
        // After each replacement the search resumes past the inserted path. A path that happens to
        // contain the key is therefore not replaced again, and the loop always ends.
        for (std::size_t at = text.find(key); at != std::string::npos;
             at = text.find(key, at + path.size()))
            text.replace(at, key.size(), path);
    }
    return text;
}

// Shared base for every test here. Each test gets a fresh temporary directory in dir, so file
// names can repeat from test to test.
class Info : public testing::Test {
protected:
    // Writes layout to dir/name (gzip-compressed when gz) and returns the path.
    std::string write(const std::string &name, const FileLayout &s, bool gz = false) {
        return fixture::write_data_file(dir, name, s, gz);
    }
    // Runs the tool with args placed after its own path, which is argv[0]. max_open_files is
    // handed on to run_tool; only the many-files test sets it, to 32.
    static fixture::RunResult info(const std::vector<std::string> &args, long max_open_files = 0) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), args.begin(), args.end());
        return fixture::run_tool(argv, max_open_files);
    }
    // Root of every file the tests write; write() and dir.path() both resolve names under it.
    fixture::TempDir dir;
};

// ---------------------------------------------------------------------------------------
// The listing per file, and gaps between files

TEST_F(Info, DescribesEveryFormAndThenTheTotals) {
    // Four files, one for each form and compression, half an hour apart. The listing must report
    // each file with its own path day and time base, then sum them.
    const std::string a =
        write(day_dir + "Q4081920.dat",
              layout(Form::TEXT, at_words({{0, 0}, {0, 6}, {0, 13}}), header_at("10:00:00")));
    const std::string b =
        write(day_dir + "Q4081921.dat",
              layout(Form::BINARY, at_words({{30, 0}, {30, 6}, {30, 13}}), header_at("10:30:00")));
    const std::string c =
        write(day_dir + "Q4081922.dat.gz",
              layout(Form::BINARY, at_words({{0, 0}, {0, 6}}), header_at("11:00:00")), true);
    const std::string d =
        write(day_dir + "Q4081923.dat.gz",
              layout(Form::TEXT, at_words({{30, 0}}), header_at("11:30:00")), true);
    // A run where every file reads cleanly must exit 0 with nothing on standard error.
    const auto r = info({a, b, c, d});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::pair<std::string, std::string>> paths{
        {"a", a}, {"b", b}, {"c", c}, {"d", d}};
    // 3+3+2+1 = 9 records give 9 × 6.4 = 57.6 s recorded. The duration runs from 10:00:00 to the
    // start of the last record at 11:30:00, 5400 s, plus that record's 6.4 s.
    const std::string total =
        "total files=4 ok=4 damaged=0 failed=0 records=9 first=2014-08-19T10:00:00Z "
        "last=2014-08-19T11:30:00Z duration=5406.4 recorded=57.6 gaps=3 overlaps=0 backward=0\n";
    // A file's duration runs from its first record to the end of its last one: for a, 10:00:00 to
    // 10:00:13 is 13 s, plus 6.4 gives 19.4. b's time_base is 10:00:00, so its minute word 30
    // yields 10:30:00.
    EXPECT_EQ(r.out,
              filled("file path={a} status=ok form=text compression=plain kind=S length=128 "
                     "frequency=20 gain=1 station=Q date=2014-08-19 time=10:00:00 type=FT_NEW "
                     "records=3 first=2014-08-19T10:00:00Z last=2014-08-19T10:00:13Z "
                     "duration=19.4 recorded=19.2 path_day=2014-08-19 time_base=10:00:00 gaps=0 "
                     "overlaps=0 backward=0\n"
                     "file path={b} status=ok form=binary compression=plain kind=S length=128 "
                     "frequency=20 gain=1 station=Q date=2014-08-19 time=10:30:00 type=FT_NEW "
                     "records=3 first=2014-08-19T10:30:00Z last=2014-08-19T10:30:13Z "
                     "duration=19.4 recorded=19.2 path_day=2014-08-19 time_base=10:00:00 gaps=0 "
                     "overlaps=0 backward=0\n"
                     "file path={c} status=ok form=binary compression=gzip kind=S length=128 "
                     "frequency=20 gain=1 station=Q date=2014-08-19 time=11:00:00 type=FT_NEW "
                     "records=2 first=2014-08-19T11:00:00Z last=2014-08-19T11:00:06Z "
                     "duration=12.4 recorded=12.8 path_day=2014-08-19 time_base=11:00:00 gaps=0 "
                     "overlaps=0 backward=0\n"
                     "file path={d} status=ok form=text compression=gzip kind=S length=128 "
                     "frequency=20 gain=1 station=Q date=2014-08-19 time=11:30:00 type=FT_NEW "
                     "records=1 first=2014-08-19T11:30:00Z last=2014-08-19T11:30:00Z "
                     "duration=6.4 recorded=6.4 path_day=2014-08-19 time_base=11:00:00 gaps=0 "
                     "overlaps=0 backward=0\n",
                     paths) +
                  total);

    // With --gaps, the per-file lines give way to one line per irregular step across all files,
    // followed by the same totals line.
    const auto g = info({"--gaps", a, b, c, d});
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(g.err, "");
    // step is the difference between record start instants, and size is step minus the 6.4 s a
    // record lasts. From 10:00:13 to 10:30:00 is 1787 s, leaving 1780.6 s uncovered.
    EXPECT_EQ(g.out, filled("gap from_file={a} from_record=2 from=2014-08-19T10:00:13Z "
                            "to_file={b} to_record=0 to=2014-08-19T10:30:00Z step=1787 "
                            "size=1780.6 tolerance=8.4\n"
                            "gap from_file={b} from_record=2 from=2014-08-19T10:30:13Z "
                            "to_file={c} to_record=0 to=2014-08-19T11:00:00Z step=1787 "
                            "size=1780.6 tolerance=8.4\n"
                            "gap from_file={c} from_record=1 from=2014-08-19T11:00:06Z "
                            "to_file={d} to_record=0 to=2014-08-19T11:30:00Z step=1794 "
                            "size=1787.6 tolerance=8.4\n",
                            paths) +
                         total);
}

TEST_F(Info, GapsOverlapsAndBackwardJumpsInsideAndBetweenFiles) {
    // 6.4 s records: steps of 6 and 7 s are regular; 587 s is a gap, -60 s a jump back, 3 s
    // and (into the next file) 2 s start before the record before has ended.
    const std::string a = write(
        day_dir + "Q4081920.dat",
        layout(Form::BINARY, at_words({{0, 0}, {0, 6}, {0, 13}, {10, 0}, {9, 0}, {9, 3}, {9, 10}}),
               header_at("10:00:00")));
    // b's first record starts 2 s after a's last one, so one overlap crosses the boundary between
    // the files.
    const std::string b =
        write(day_dir + "Q4081921.dat.gz",
              layout(Form::TEXT, at_words({{9, 12}, {9, 18}}), header_at("10:30:00")), true);
    // The totals count both overlaps, including the one between the files. last is the latest
    // instant, 10:10:00, not the final record's 10:09:10.
    const std::string total =
        "total files=2 ok=2 damaged=0 failed=0 records=9 first=2014-08-19T10:00:00Z "
        "last=2014-08-19T10:10:00Z duration=606.4 recorded=57.6 gaps=1 overlaps=2 backward=1\n";

    const std::vector<std::pair<std::string, std::string>> paths{{"a", a}, {"b", b}};

    const auto g = info({"--gaps", a, b});
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(g.err, "");
    // A backward size is the jump back plus the earlier record's length: 60 + 6.4 = 66.4. An
    // overlap size is the part of the earlier record still running: 6.4 − 3 = 3.4, and 6.4 − 2 =
    // 4.4.
    EXPECT_EQ(g.out, filled("gap from_file={a} from_record=2 from=2014-08-19T10:00:13Z "
                            "to_file={a} to_record=3 to=2014-08-19T10:10:00Z step=587 "
                            "size=580.6 tolerance=8.4\n"
                            "backward from_file={a} from_record=3 from=2014-08-19T10:10:00Z "
                            "to_file={a} to_record=4 to=2014-08-19T10:09:00Z step=-60 "
                            "size=66.4 tolerance=8.4\n"
                            "overlap from_file={a} from_record=4 from=2014-08-19T10:09:00Z "
                            "to_file={a} to_record=5 to=2014-08-19T10:09:03Z step=3 "
                            "size=3.4 tolerance=8.4\n"
                            "overlap from_file={a} from_record=6 from=2014-08-19T10:09:10Z "
                            "to_file={b} to_record=0 to=2014-08-19T10:09:12Z step=2 "
                            "size=4.4 tolerance=8.4\n",
                            paths) +
                         total);

    // Per file only the steps inside it count; the totals count the one between them too.
    const auto f = info({a, b});
    EXPECT_EQ(f.status, 0);
    // File a's last is its final record, 10:09:10. Its duration spans its earliest and latest
    // starts, 10:00:00 to 10:10:00, plus 6.4 = 606.4.
    EXPECT_EQ(f.out,
              filled("file path={a} status=ok form=binary compression=plain kind=S length=128 "
                     "frequency=20 gain=1 station=Q date=2014-08-19 time=10:00:00 type=FT_NEW "
                     "records=7 first=2014-08-19T10:00:00Z last=2014-08-19T10:09:10Z "
                     "duration=606.4 recorded=44.8 path_day=2014-08-19 time_base=10:00:00 gaps=1 "
                     "overlaps=1 backward=1\n"
                     "file path={b} status=ok form=text compression=gzip kind=S length=128 "
                     "frequency=20 gain=1 station=Q date=2014-08-19 time=10:30:00 type=FT_NEW "
                     "records=2 first=2014-08-19T10:09:12Z last=2014-08-19T10:09:18Z "
                     "duration=12.4 recorded=12.8 path_day=2014-08-19 time_base=10:00:00 gaps=0 "
                     "overlaps=0 backward=0\n",
                     paths) +
                  total);
}

TEST_F(Info, JumpBackOverMidnightIsADayForward) {
    // Minute words of one day: 23:59:55 and then 00:00:01 of the next day, which the path
    // still calls 2014-08-19.
    const std::string a =
        write(day_dir + "Q4081900.dat",
              layout(Form::BINARY, at_words({{1439, 55}, {0, 1}, {0, 30}}), header_at("23:30:00")));
    // Going from 23:59:55 to 00:00:01 is −86394 s, more than 86000 s back, so a day is added and
    // the step becomes a regular 6 s. Only the 29 s step to 00:00:30 is left as a gap (29 − 6.4 =
    // 22.6).
    const auto g = info({"--gaps", a});
    EXPECT_EQ(g.status, 0);
    // The totals take the earliest and latest instants, 00:00:01 and 23:59:55, so duration is
    // 86394 + 6.4 = 86400.4.
    EXPECT_EQ(g.out, filled("gap from_file={a} from_record=1 from=2014-08-19T00:00:01Z "
                            "to_file={a} to_record=2 to=2014-08-19T00:00:30Z step=29 size=22.6 "
                            "tolerance=8.4\n"
                            "total files=1 ok=1 damaged=0 failed=0 records=3 "
                            "first=2014-08-19T00:00:01Z last=2014-08-19T23:59:55Z "
                            "duration=86400.4 recorded=19.2 gaps=1 overlaps=0 backward=0\n",
                            {{"a", a}}));
}

// ---------------------------------------------------------------------------------------
// Time references: old type, Unix time words, a path without a day

TEST_F(Info, OldTypeHasNoTimesAndSeparatesItsNeighbours) {
    // An old-type file o sits in the 10:30 slot between two new-type files an hour apart, all in
    // the same day directory.
    const std::string a = write(day_dir + "Q4081920.dat",
                                layout(Form::BINARY, at_words({{0, 0}}), header_at("10:00:00")));
    const std::string o = write(day_dir + "Q4081921.dat", old_type(2));
    const std::string c = write(day_dir + "Q4081922.dat",
                                layout(Form::BINARY, at_words({{0, 0}}), header_at("11:00:00")));
    // recorded adds 6.4 + 256 / 18 + 6.4, with the old-type records counted at the 18 Hz default:
    // 14.222222 + 12.8 = 27.022222. first and last come only from a and c.
    const std::string total =
        "total files=3 ok=3 damaged=0 failed=0 records=4 first=2014-08-19T10:00:00Z "
        "last=2014-08-19T11:00:00Z duration=3606.4 recorded=27.022222 gaps=0 overlaps=0 "
        "backward=0\n";
    // The reader says twice that an old-type header names no frequency: once when telling
    // the form, once when reading the header.
    const std::string err = invalid_header + invalid_header;

    const std::vector<std::pair<std::string, std::string>> paths{{"a", a}, {"o", o}, {"c", c}};

    // The old-type line shows - for every field that needs time words or header values. It shows
    // gain -1 and frequency 18, and it still takes its time_base from its path.
    const auto f = info({a, o, c});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.err, err);
    EXPECT_EQ(f.out,
              filled("file path={a} status=ok form=binary compression=plain kind=S length=128 "
                     "frequency=20 gain=1 station=Q date=2014-08-19 time=10:00:00 type=FT_NEW "
                     "records=1 first=2014-08-19T10:00:00Z last=2014-08-19T10:00:00Z "
                     "duration=6.4 recorded=6.4 path_day=2014-08-19 time_base=10:00:00 gaps=0 "
                     "overlaps=0 backward=0\n"
                     "file path={o} status=ok form=binary compression=plain kind=- length=128 "
                     "frequency=18 gain=-1 station=Q date=- time=- type=FT_OLD records=2 first=- "
                     "last=- duration=- recorded=14.222222 path_day=2014-08-19 "
                     "time_base=10:00:00 gaps=- overlaps=- backward=-\n"
                     "file path={c} status=ok form=binary compression=plain kind=S length=128 "
                     "frequency=20 gain=1 station=Q date=2014-08-19 time=11:00:00 type=FT_NEW "
                     "records=1 first=2014-08-19T11:00:00Z last=2014-08-19T11:00:00Z "
                     "duration=6.4 recorded=6.4 path_day=2014-08-19 time_base=11:00:00 gaps=0 "
                     "overlaps=0 backward=0\n",
                     paths) +
                  total);

    // The hour between a and c may be in the old-type file: no gap is claimed across it.
    const auto g = info({"--gaps", a, o, c});
    // Only a note is printed. The 3594 s between a and c is not reported, since the old-type file
    // may cover it.
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(g.err, err);
    EXPECT_EQ(g.out, filled("note file={o} reason=no_time_words\n", paths) + total);

    // Old-type records list - for instant and words but still show their extremes. The totals here
    // show gaps=0 rather than the file line's -.
    const auto rec = info({"--records", o});
    EXPECT_EQ(rec.status, 0);
    EXPECT_EQ(rec.out, filled("record file={o} index=0 instant=- words=- ", paths) +
                           extremes(old_type(2).records[0]) + "\n" +
                           filled("record file={o} index=1 instant=- words=- ", paths) +
                           extremes(old_type(2).records[1]) +
                           "\ntotal files=1 ok=1 damaged=0 failed=0 records=2 first=- last=- "
                           "duration=- recorded=14.222222 gaps=0 overlaps=0 backward=0\n");
}

TEST_F(Info, UnixTimeWordsNeedNoDayInThePath) {
    // 1408442400 (2014-08-19T10:00:00Z) is 21491 * 65536 + 8224.
    const std::string u = write(
        "u.dat", layout(Form::BINARY, at_words({{8224, 21491}, {8230, 21491}}),
                        fixture::header_line('U', 128, "20.0", 'R', "2014-08-19", "10:00:00")));
    // s has minute words but no day in its path ("s.dat" sits at the temporary root), so its
    // record falls on 1970-01-01T00:00:00.
    const std::string s =
        write("s.dat", layout(Form::BINARY, at_words({{0, 0}}), header_at("10:00:00")));
    const std::vector<std::pair<std::string, std::string>> paths{{"u", u}, {"s", s}};
    // duration runs from 1970-01-01T00:00:00 to 2014-08-19T10:00:06, which is 1408442406 s, plus
    // 6.4. Only the step between the files counts as backward.
    const std::string total =
        "total files=2 ok=2 damaged=0 failed=0 records=3 first=1970-01-01T00:00:00Z "
        "last=2014-08-19T10:00:06Z duration=1408442412.4 recorded=19.2 gaps=0 overlaps=0 "
        "backward=1\n";
    // Kind U reads the two words as one Unix second, first word low: 8230 + 21491 × 65536 =
    // 1408442406 for u's second record, 6 s after its first.
    const auto f = info({u, s});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out,
              filled("file path={u} status=ok form=binary compression=plain kind=U length=128 "
                     "frequency=20 gain=1 station=R date=2014-08-19 time=10:00:00 type=FT_NEW "
                     "records=2 first=2014-08-19T10:00:00Z last=2014-08-19T10:00:06Z "
                     "duration=12.4 recorded=12.8 path_day=- time_base=00:00:00 gaps=0 "
                     "overlaps=0 backward=0\n"
                     "file path={s} status=ok form=binary compression=plain kind=S length=128 "
                     "frequency=20 gain=1 station=Q date=2014-08-19 time=10:00:00 type=FT_NEW "
                     "records=1 first=1970-01-01T00:00:00Z last=1970-01-01T00:00:00Z "
                     "duration=6.4 recorded=6.4 path_day=- time_base=00:00:00 gaps=0 overlaps=0 "
                     "backward=0\n",
                     paths) +
                  total);

    // Minute and second words count from the path's day; without one they land in 1970. The
    // step has a day added, as the reading library does with every jump back of more than
    // 86000 s.
    const auto g = info({"--gaps", u, s});
    // The raw step, −1408442406 s, has 86400 added, giving −1408356006. size adds the earlier
    // record's 6.4 s.
    EXPECT_EQ(g.out, filled("note file={s} reason=no_day_in_path\n"
                            "backward from_file={u} from_record=1 from=2014-08-19T10:00:06Z "
                            "to_file={s} to_record=0 to=1970-01-01T00:00:00Z step=-1408356006 "
                            "size=1408356012.4 tolerance=8.4\n",
                            paths) +
                         total);
}

// ---------------------------------------------------------------------------------------
// Records

TEST_F(Info, RecordsWithTheirExtremesAndTheGapsBetweenThem) {
    std::vector<Record> rs = at_words({{0, 0}, {0, 6}, {5, 0}});
    for (std::size_t r = 0; r < rs.size(); ++r)
        for (std::size_t c = 0; c < 3; ++c) {
            rs[r].samples[c][5] = static_cast<double>(3000 + 10 * r + c);
            rs[r].samples[c][9] = -static_cast<double>(3000 + 10 * r + c);
        }
    const std::string a =
        write(day_dir + "Q4081920.dat", layout(Form::TEXT, rs, header_at("10:00:00")));
    const std::vector<std::pair<std::string, std::string>> paths{{"a", a}};
    // Record lines show the instant and then the raw minute,second words beside the extremes.
    const std::string r0 = filled("record file={a} index=0 instant=2014-08-19T10:00:00Z words=0,0 "
                                  "min=-3000,-3001,-3002 max=3000,3001,3002\n",
                                  paths);
    const std::string r1 = filled("record file={a} index=1 instant=2014-08-19T10:00:06Z words=0,6 "
                                  "min=-3010,-3011,-3012 max=3010,3011,3012\n",
                                  paths);
    const std::string r2 = filled("record file={a} index=2 instant=2014-08-19T10:05:00Z words=5,0 "
                                  "min=-3020,-3021,-3022 max=3020,3021,3022\n",
                                  paths);
    // From 10:00:06 to 10:05:00 is 294 s; minus 6.4 gives 287.6.
    const std::string gap = filled("gap from_file={a} from_record=1 from=2014-08-19T10:00:06Z "
                                   "to_file={a} to_record=2 to=2014-08-19T10:05:00Z step=294 "
                                   "size=287.6 tolerance=8.4\n",
                                   paths);
    const std::string total =
        "total files=1 ok=1 damaged=0 failed=0 records=3 first=2014-08-19T10:00:00Z "
        "last=2014-08-19T10:05:00Z duration=306.4 recorded=19.2 gaps=1 overlaps=0 backward=0\n";

    const auto rec = info({"--records", a});
    EXPECT_EQ(rec.status, 0);
    EXPECT_EQ(rec.err, "");
    EXPECT_EQ(rec.out, r0 + r1 + r2 + total);

    // With both flags, the gap line sits between the two records it separates, just before the
    // record that ends it.
    const auto both = info({"--records", "--gaps", a});
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.out, r0 + r1 + gap + r2 + total);
}

// ---------------------------------------------------------------------------------------
// Damaged and unreadable files

struct BrokenCase {
    // Becomes the instantiated test's name, so it must be a valid identifier; PrintTo shows it in
    // messages.
    const char *name;
    const char *file;                   // under the day directory; its slot is 10:00
    std::function<std::string()> bytes; // null: the file does not exist
    const char *err;                    // {bad} stands for the path
    const char *line;                   // the file's line after "file path=<path> "
    // The totals line without its newline, for a at 10:00 and c at 11:00 around the broken file.
    const char *total;
};

// Test names and failure messages show the case by its name.
void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.name; }

// One good record at 10:30, which each case extends or cuts to break the file.
std::string one_record(Form form) {
    return fixture::file_bytes(layout(form, at_words({{30, 0}}), header_at("10:30:00")));
}

// A damaged file keeps its good record, so the totals show 3 records and two 1800 s gaps. A failed
// file adds nothing, leaving 2 records, 12.8 s recorded and one gap from a to c.
const BrokenCase broken_cases[] = {
    {"binary_ends_inside_a_record", "Q4081921.dat",
     [] { return one_record(Form::BINARY) + std::string(100, '\1'); },
     "Error: {bad}: ends inside a record (100 bytes left over)\n",
     "status=damaged form=binary compression=plain kind=S length=128 frequency=20 gain=1 "
     "station=Q date=2014-08-19 time=10:30:00 type=FT_NEW records=1 first=2014-08-19T10:30:00Z "
     "last=2014-08-19T10:30:00Z duration=6.4 recorded=6.4 path_day=2014-08-19 "
     "time_base=10:00:00 gaps=0 overlaps=0 backward=0",
     "total files=3 ok=2 damaged=1 failed=0 records=3 first=2014-08-19T10:00:00Z "
     "last=2014-08-19T11:00:00Z duration=3606.4 recorded=19.2 gaps=2 overlaps=0 backward=0"},
    {"text_ends_inside_a_record", "Q4081921.dat",
     [] {
         // Appends one text line of a further record. The reader reports that it read 1 of the 3
         // data lines before the file ended.
         const Record extra = fixture::make_record(128, 9, 30, 6);
         return one_record(Form::TEXT) + fixture::text_line(extra, 0, 128, true);
     },
     "Error: {bad}: ends inside a record (1 of its 3 data lines read)\n",
     "status=damaged form=text compression=plain kind=S length=128 frequency=20 gain=1 "
     "station=Q date=2014-08-19 time=10:30:00 type=FT_NEW records=1 first=2014-08-19T10:30:00Z "
     "last=2014-08-19T10:30:00Z duration=6.4 recorded=6.4 path_day=2014-08-19 "
     "time_base=10:00:00 gaps=0 overlaps=0 backward=0",
     "total files=3 ok=2 damaged=1 failed=0 records=3 first=2014-08-19T10:00:00Z "
     "last=2014-08-19T11:00:00Z duration=3606.4 recorded=19.2 gaps=2 overlaps=0 backward=0"},
    {"gzip_without_its_trailer", "Q4081921.dat.gz",
     [] {
         std::string gz = fixture::gzip_bytes(one_record(Form::BINARY));
         // Dropping the last 8 bytes removes the gzip trailer (CRC-32 and length). The stream then
         // ends early, after the record has already been read.
         gz.resize(gz.size() - 8);
         return gz;
     },
     "Error: {bad}: unexpected end of file\n",
     "status=damaged form=binary compression=gzip kind=S length=128 frequency=20 gain=1 "
     "station=Q date=2014-08-19 time=10:30:00 type=FT_NEW records=1 first=2014-08-19T10:30:00Z "
     "last=2014-08-19T10:30:00Z duration=6.4 recorded=6.4 path_day=2014-08-19 "
     "time_base=10:00:00 gaps=0 overlaps=0 backward=0",
     "total files=3 ok=2 damaged=1 failed=0 records=3 first=2014-08-19T10:00:00Z "
     "last=2014-08-19T11:00:00Z duration=3606.4 recorded=19.2 gaps=2 overlaps=0 backward=0"},
    {"text_line_over_the_length_limit", "Q4081921.dat",
     [] { return one_record(Form::TEXT) + std::string(60000, '1') + "\n"; },
     "Error: {bad}: Line to long\n",
     "status=damaged form=text compression=plain kind=S length=128 frequency=20 gain=1 "
     "station=Q date=2014-08-19 time=10:30:00 type=FT_NEW records=1 first=2014-08-19T10:30:00Z "
     "last=2014-08-19T10:30:00Z duration=6.4 recorded=6.4 path_day=2014-08-19 "
     "time_base=10:00:00 gaps=0 overlaps=0 backward=0",
     "total files=3 ok=2 damaged=1 failed=0 records=3 first=2014-08-19T10:00:00Z "
     "last=2014-08-19T11:00:00Z duration=3606.4 recorded=19.2 gaps=2 overlaps=0 backward=0"},
    {"missing", "Q4081921.dat", nullptr, "gzopen:No such file or directory\nCan't open {bad}\n",
     "status=failed form=- compression=- kind=- length=- frequency=- gain=- station=- date=- "
     "time=- type=- records=0 first=- last=- duration=- recorded=- path_day=- time_base=- gaps=- "
     "overlaps=- backward=-",
     "total files=3 ok=2 damaged=0 failed=1 records=2 first=2014-08-19T10:00:00Z "
     "last=2014-08-19T11:00:00Z duration=3606.4 recorded=12.8 gaps=1 overlaps=0 backward=0"},
    {"shorter_than_256_bytes", "Q4081921.dat",
     [] { return header_at("10:30:00") + "\n0 0 1 2 3\n"; },
     "Error: {bad}: shorter than 256 bytes\n",
     "status=failed form=- compression=- kind=- length=- frequency=- gain=- station=- date=- "
     "time=- type=- records=0 first=- last=- duration=- recorded=- path_day=- time_base=- gaps=- "
     "overlaps=- backward=-",
     "total files=3 ok=2 damaged=0 failed=1 records=2 first=2014-08-19T10:00:00Z "
     "last=2014-08-19T11:00:00Z duration=3606.4 recorded=12.8 gaps=1 overlaps=0 backward=0"},
};

// Runs each broken case as the middle of three files.
class Broken : public Info, public testing::WithParamInterface<BrokenCase> {};

TEST_P(Broken, IsReportedAndTheOtherFilesStillAre) {
    const BrokenCase &bc = GetParam();
    const std::string a = write(day_dir + "Q4081920.dat",
                                layout(Form::BINARY, at_words({{0, 0}}), header_at("10:00:00")));
    // The path is built even when no bytes are written, so the missing case names a real path
    // under the temporary directory.
    const std::string bad = dir.path(day_dir + bc.file);
    // A null bytes function leaves the file absent, which is what the missing case relies on.
    if (bc.bytes)
        fixture::write_file(bad, bc.bytes());
    const std::string c = write(day_dir + "Q4081922.dat",
                                layout(Form::TEXT, at_words({{0, 0}}), header_at("11:00:00")));
    const auto r = info({a, bad, c});
    // One damaged or failed file makes the exit status 1, while both good files are still listed
    // in full.
    EXPECT_EQ(r.status, 1);
    const std::vector<std::pair<std::string, std::string>> paths{{"a", a}, {"bad", bad}, {"c", c}};
    EXPECT_EQ(r.err, filled(bc.err, paths));
    const std::string before =
        "file path={a} status=ok form=binary compression=plain kind=S length=128 frequency=20 "
        "gain=1 station=Q date=2014-08-19 time=10:00:00 type=FT_NEW records=1 "
        "first=2014-08-19T10:00:00Z last=2014-08-19T10:00:00Z duration=6.4 recorded=6.4 "
        "path_day=2014-08-19 time_base=10:00:00 gaps=0 overlaps=0 backward=0\n";
    const std::string after =
        "file path={c} status=ok form=text compression=plain kind=S length=128 frequency=20 "
        "gain=1 station=Q date=2014-08-19 time=11:00:00 type=FT_NEW records=1 "
        "first=2014-08-19T11:00:00Z last=2014-08-19T11:00:00Z duration=6.4 recorded=6.4 "
        "path_day=2014-08-19 time_base=11:00:00 gaps=0 overlaps=0 backward=0\n";
    // The broken file's line keeps its place between a and c in the order given.
    EXPECT_EQ(r.out, filled(before + "file path={bad} " + bc.line + "\n" + after + bc.total + "\n",
                            paths));
}

INSTANTIATE_TEST_SUITE_P(Cases, Broken, testing::ValuesIn(broken_cases),
                         [](const testing::TestParamInfo<BrokenCase> &i) { return i.param.name; });

TEST_F(Info, GapListingNotesDamagedAndUnreadableFiles) {
    const std::string a =
        write(day_dir + "Q4081920.dat",
              layout(Form::BINARY, at_words({{0, 0}, {0, 6}}), header_at("10:00:00")));
    // Ten zero bytes after the two records leave a partial record. The file is then damaged, but
    // its two records are not lost.
    fixture::write_file(a, fixture::read_file(a) + std::string(10, '\0'));
    // Never written, so opening it fails.
    const std::string missing = dir.path(day_dir + "Q4081921.dat");
    const std::string c = write(day_dir + "Q4081922.dat",
                                layout(Form::BINARY, at_words({{0, 0}}), header_at("11:00:00")));
    const auto g = info({"--gaps", a, missing, c});
    EXPECT_EQ(g.status, 1);
    const std::vector<std::pair<std::string, std::string>> paths{
        {"a", a}, {"missing", missing}, {"c", c}};
    EXPECT_EQ(g.err, filled("Error: {a}: ends inside a record (10 bytes left over)\n"
                            "gzopen:No such file or directory\nCan't open {missing}\n",
                            paths));
    // Notes for the damaged and failed files come before the gap lines. a's records still count,
    // so the step from its last record, 10:00:06, to c is 3594 s (3594 − 6.4 = 3587.6).
    EXPECT_EQ(g.out, filled("note file={a} reason=damaged\n"
                            "note file={missing} reason=failed\n"
                            "gap from_file={a} from_record=1 from=2014-08-19T10:00:06Z "
                            "to_file={c} to_record=0 to=2014-08-19T11:00:00Z step=3594 "
                            "size=3587.6 tolerance=8.4\n"
                            "total files=3 ok=1 damaged=1 failed=1 records=3 "
                            "first=2014-08-19T10:00:00Z last=2014-08-19T11:00:00Z "
                            "duration=3606.4 recorded=19.2 gaps=1 overlaps=0 backward=0\n",
                            paths));
}

// Three hundred inputs against a max_open_files of 32. Every file must still be read and listed.
TEST_F(Info, MoreFilesThanOpenFilesAllowed) {
    std::vector<std::string> args;
    for (int i = 0; i < 300; ++i) {
        const int second = 6 * i; // one 6.4 s record per file, each 6 s after the one before
        // Odd indices are written as text and even ones as binary, and every third file is
        // gzipped, so all four packings occur.
        args.push_back(
            write("in/" + std::to_string(i) + ".dat",
                  layout(i % 2 ? Form::TEXT : Form::BINARY,
                         at_words({{second / 60, second % 60}}, i), header_at("00:00:00")),
                  i % 3 == 0));
    }
    const auto r = info(args, 32);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Paths under "in/" carry no day, so times start at 1970. File 299 sits at 1794 s, 00:29:54,
    // giving duration 1794 + 6.4. 300 × 6.4 = 1920 s are recorded.
    const std::string total = "total files=300 ok=300 damaged=0 failed=0 records=300 "
                              "first=1970-01-01T00:00:00Z last=1970-01-01T00:29:54Z "
                              "duration=1800.4 recorded=1920 gaps=0 overlaps=0 backward=0\n";
    ASSERT_GE(r.out.size(), total.size());
    EXPECT_EQ(r.out.substr(r.out.size() - total.size()), total);
    // 300 file lines plus the totals line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 301);
}

// ---------------------------------------------------------------------------------------
// Export

// The export of two 128-sample records at 20 Hz whose time words are 0:00 and 0:06, in the
// 10:00 slot of 2014-08-19.
std::string expected_export(const std::vector<Record> &rs) {
    // Builds the exact export text: a header row, then one tab-separated line per sample.
    std::string out = "time_utc\tc0\tc1\tc2\n";
    // Start seconds of the two records, so rs may hold at most two records.
    const int starts[] = {0, 6};
    char line[128];
    for (std::size_t r = 0; r < rs.size(); ++r)
        for (std::size_t i = 0; i < 128; ++i) {
            // Sample i lies i / 20 s after its record's start. For i = 127 of the first record
            // that is 10:00:06.350000, later than the second record's first sample at
            // 10:00:06.000000.
            const int second = starts[r] + static_cast<int>(i / 20);
            // Samples are printed as ints, which matches the tool's output only while the
            // generated samples are whole numbers.
            std::snprintf(line, sizeof line, "2014-08-19T10:00:%02d.%06dZ\t%d\t%d\t%d\n", second,
                          static_cast<int>(i % 20) * 50000, static_cast<int>(rs[r].samples[0][i]),
                          static_cast<int>(rs[r].samples[1][i]),
                          static_cast<int>(rs[r].samples[2][i]));
            out += line;
        }
    return out;
}

struct PackingCase {
    const char *name;
    Form form;
    bool gz;
};

// gtest finds this overload by argument-dependent lookup and prints the case name in failure
// messages.
void PrintTo(const PackingCase &c, std::ostream *os) { *os << c.name; }

// The four packings, each run through the same export check.
const PackingCase packings[] = {
    {"binary", Form::BINARY, false},
    {"binary_gzip", Form::BINARY, true},
    {"text", Form::TEXT, false},
    {"text_gzip", Form::TEXT, true},
};

class Export : public Info, public testing::WithParamInterface<PackingCase> {};

TEST_P(Export, WritesEverySampleWithItsInstant) {
    const PackingCase &pc = GetParam();
    const auto rs = at_words({{0, 0}, {0, 6}});
    const std::string a = write(day_dir + "Q4081920.dat" + (pc.gz ? ".gz" : ""),
                                layout(pc.form, rs, header_at("10:00:00")), pc.gz);
    const auto r = info({"--export", a});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Every packing must give the same export of the same records.
    EXPECT_EQ(r.out, expected_export(rs));
}

INSTANTIATE_TEST_SUITE_P(Cases, Export, testing::ValuesIn(packings),
                         [](const testing::TestParamInfo<PackingCase> &i) { return i.param.name; });

TEST_F(Info, ExportKeepsFractionsAndNonNumbers) {
    auto rs = at_words({{0, 0}});
    rs[0].samples[0][0] = 1.9;
    rs[0].samples[1][0] = -0.25;
    rs[0].samples[2][0] = std::nan("");
    const std::string a =
        write(day_dir + "Q4081920.dat", layout(Form::TEXT, rs, header_at("10:00:00")));
    // The file may also be joined to --export with "=", unlike flags such as --gaps=yes, which are
    // refused.
    const auto r = info({"--export=" + a});
    EXPECT_EQ(r.status, 0);
    ASSERT_GT(r.out.size(), 64u);
    // Searching for the newline from index 20 skips the header row's newline at index 17 and stops
    // at the end of the first sample line.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n', 20) + 1),
              "time_utc\tc0\tc1\tc2\n2014-08-19T10:00:00.000000Z\t1.9\t-0.25\tnan\n");
}

TEST_F(Info, ExportOfOldTypeAssumesContiguousRecords) {
    const std::string o = write(day_dir + "Q4081920.dat", old_type(2));
    const auto rs = old_type(2).records;
    const auto r = info({"--export", o});
    EXPECT_EQ(r.status, 0);
    // Both invalid-header messages come first, then a note that the times are laid out from the
    // path's 10:00:00 slot.
    EXPECT_EQ(r.err, invalid_header + invalid_header + "Note: " + o +
                         ": no time words (FT_OLD); times assume contiguous records from "
                         "2014-08-19T10:00:00Z\n");
    std::vector<std::string> lines;
    // Splits the output at newlines; any text after the last newline would be dropped.
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    // One header row plus 2 × 128 samples.
    ASSERT_EQ(lines.size(), 257u);
    // 18 Hz, the reader's default without a frequency in the header.
    EXPECT_EQ(lines[2], "2014-08-19T10:00:00.055556Z\t" +
                            std::to_string(static_cast<int>(rs[0].samples[0][1])) + "\t" +
                            std::to_string(static_cast<int>(rs[0].samples[1][1])) + "\t" +
                            std::to_string(static_cast<int>(rs[0].samples[2][1])));
    // lines[129] is sample 128, the first of the second record: 128 / 18 = 7.111111 s, with no gap
    // after the first record.
    EXPECT_EQ(lines[129].substr(0, 28), "2014-08-19T10:00:07.111111Z\t");
    // The last sample, 255: 255 / 18 = 14.166667 s. The 28 characters are the 27-character instant
    // plus its tab.
    EXPECT_EQ(lines[256].substr(0, 28), "2014-08-19T10:00:14.166667Z\t");
}

TEST_F(Info, ExportOfADamagedFileEndsAtTheDamage) {
    const auto rs = at_words({{0, 0}, {0, 6}});
    // Written by hand as the two records' bytes plus 7 stray bytes.
    const std::string a = dir.path(day_dir + "Q4081920.dat");
    fixture::write_file(a, fixture::file_bytes(layout(Form::BINARY, rs, header_at("10:00:00"))) +
                               std::string(7, '\2'));
    const auto r = info({"--export", a});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + a + ": ends inside a record (7 bytes left over)\n");
    // Both whole records are exported before the error is reported.
    EXPECT_EQ(r.out, expected_export(rs));

    const std::string missing = dir.path("missing.dat");
    const auto m = info({"--export", missing});
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err, "gzopen:No such file or directory\nCan't open " + missing + "\n");
    // A file that can't be opened writes nothing to standard output, not even the header row.
    EXPECT_EQ(m.out, "");
}

// The lines of an export after its header row.
std::vector<std::string> sample_lines(const std::string &out) {
    // If out has no newline, find returns npos, and npos + 1 wraps to 0. The loop then finds
    // nothing and returns an empty vector.
    std::vector<std::string> lines;
    for (std::size_t at = out.find('\n') + 1, end; (end = out.find('\n', at)) != std::string::npos;
         at = end + 1)
        lines.push_back(out.substr(at, end - at));
    return lines;
}

TEST_F(Info, ExportOfSeveralFilesHasOneHeaderRowAndKeepsTheOrderGiven) {
    const auto early = at_words({{0, 0}, {0, 6}});
    // Seed 9 keeps b's samples different from a's, which use seeds 1 and 2, so the order of the
    // bodies can be told apart.
    const auto late = at_words({{0, 0}}, 9);
    const std::string a =
        write(day_dir + "Q4081920.dat", layout(Form::BINARY, early, header_at("10:00:00")));
    const std::string b =
        write(day_dir + "Q4081921.dat.gz", layout(Form::TEXT, late, header_at("10:30:00")), true);
    // Single-file exports give the bodies that the combined runs are checked against.
    const auto one_a = info({"--export", a});
    const auto one_b = info({"--export", b});
    const std::string header = "time_utc\tc0\tc1\tc2\n";
    ASSERT_EQ(one_a.out.substr(0, header.size()), header);
    const std::string body_a = one_a.out.substr(header.size());
    const std::string body_b = one_b.out.substr(header.size());
    // Command-line order, as the other tools read their inputs: the later file first here.
    const auto r = info({"--export", b, a});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, header + body_b + body_a);
    // The files of a list follow those on the command line; --export may be left without a
    // file of its own.
    const auto listed =
        fixture::run_tool({tool, "--export", "--files-from", "-"}, 0, "", a + "\n" + b + "\n");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, header + body_a + body_b);
    const auto both =
        fixture::run_tool({tool, "--export", b, "--files-from", "-"}, 0, "", a + "\n");
    // b from the command line followed by a from the list gives the same order as "--export b a".
    EXPECT_EQ(both.out, r.out);
}

struct WindowCase {
    const char *name;
    const char *start; // nullptr: none
    const char *end;
    std::size_t first; // index of the first sample kept, across both records
    std::size_t count; // samples kept
};

void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }

// Two 128-sample records at 20 Hz from 10:00:00 and 10:00:06 (samples 0-127 and 128-255): the
// first runs on to 10:00:06.35, over the start of the second.
const WindowCase window_cases[] = {
    {"whole", nullptr, nullptr, 0, 256},
    {"start_on_a_sample_keeps_it", "2014-08-19T10:00:00.05Z", nullptr, 1, 255},
    {"start_between_samples", "2014-08-19T10:00:00.04Z", nullptr, 1, 255},
    {"end_on_a_sample_leaves_it_out", nullptr, "2014-08-19T10:00:06Z", 0, 120},
    {"end_just_after_a_sample", nullptr, "2014-08-19T10:00:05.000001Z", 0, 101},
    {"start_past_the_first_record", "2014-08-19T10:00:06.4Z", nullptr, 136, 120},
    {"both_inside_one_record", "2014-08-19T10:00:01Z", "1408442402", 20, 20},
    {"a_day_as_the_start", "2014-08-19", "2014-08-19T10:00:00.1Z", 0, 2},
    {"window_past_the_data", "2014-08-19T11:00:00Z", nullptr, 0, 0},
};

class ExportWindow : public Info, public testing::WithParamInterface<WindowCase> {};

TEST_P(ExportWindow, KeepsTheSamplesWhoseInstantsLieInside) {
    const WindowCase &c = GetParam();
    const auto rs = at_words({{0, 0}, {0, 6}});
    const std::string a =
        write(day_dir + "Q4081920.dat", layout(Form::BINARY, rs, header_at("10:00:00")));
    // Every expected sample line in record order. The kept lines must equal one contiguous slice
    // of it.
    const std::vector<std::string> all = sample_lines(expected_export(rs));
    std::vector<std::string> args{"--export", a};
    if (c.start != nullptr)
        args.insert(args.end(), {"--start", c.start});
    if (c.end != nullptr)
        args.insert(args.end(), {"--end", c.end});
    const auto r = info(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> kept = sample_lines(r.out);
    EXPECT_EQ(kept, std::vector<std::string>(all.begin() + static_cast<long>(c.first),
                                             all.begin() + static_cast<long>(c.first + c.count)));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportWindow, testing::ValuesIn(window_cases),
                         [](const testing::TestParamInfo<WindowCase> &i) { return i.param.name; });

TEST_F(Info, ExportGoesOnAfterADamagedOrMissingFile) {
    const auto rs = at_words({{0, 0}, {0, 6}});
    const std::string a = dir.path(day_dir + "Q4081920.dat");
    fixture::write_file(a, fixture::file_bytes(layout(Form::BINARY, rs, header_at("10:00:00"))) +
                               std::string(7, '\2'));
    const std::string missing = dir.path("missing.dat");
    const std::string b = write(day_dir + "Q4081921.dat",
                                layout(Form::BINARY, at_words({{0, 0}}, 4), header_at("10:30:00")));
    const auto one_b = info({"--export", b});
    // The damaged file comes first and the missing one second; the run must still reach b.
    const auto r = info({"--export", a, missing, b});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + a + ": ends inside a record (7 bytes left over)\n" +
                         "gzopen:No such file or directory\nCan't open " + missing + "\n");
    // a's full export, nothing for the missing file, then b's lines without a second header row.
    EXPECT_EQ(r.out, expected_export(rs) + one_b.out.substr(one_b.out.find('\n') + 1));
}

// ---------------------------------------------------------------------------------------
// The command line

TEST_F(Info, WithoutArgumentsOrWithHelpShowsTheUsage) {
    // Help anywhere among the arguments wins over other flags and files, giving status 0 with the
    // usage on standard output.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, std::vector<std::string>{"--gaps", "--help", "x.dat"}}) {
        const auto r = info(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, usage_lines().size()), usage_lines());
        // Besides the usage lines, the help text describes --export.
        EXPECT_NE(r.out.find("\n  --export FILE  "), std::string::npos) << r.out;
    }
}

struct MisuseCase {
    const char *name;
    std::vector<std::string> args;
    const char *error;
};

void PrintTo(const MisuseCase &c, std::ostream *os) { *os << c.name; }

// Each case fails on the command line alone, since a.dat is never created and no open error joins
// the usage. In end_equal_to_start, 1408442400 is 10:00:00Z, so equal bounds are refused.
const MisuseCase misuse_cases[] = {
    {"mistyped_long_option", {"--gap", "a.dat"}, "unknown option --gap"},
    {"short_option", {"-x", "a.dat"}, "unknown option -x"},
    {"flag_with_a_value", {"--gaps=yes", "a.dat"}, "unknown option --gaps=yes"},
    {"no_file", {"--gaps"}, "no input file"},
    {"export_without_its_file", {"--export"}, "--export needs a file name"},
    {"window_without_export",
     {"--start", "2014-08-19", "a.dat"},
     "--start and --end go with --export"},
    {"start_without_its_zone",
     {"--export", "a.dat", "--start", "2014-08-19T10:00:00"},
     "--start is no UTC instant: 2014-08-19T10:00:00 (give 2014-08-19T10:00:00Z, "
     "2014-08-19T10:00:00.5Z, 2014-08-19 or seconds since 1970; the Z is required)"},
    {"end_without_its_value", {"--export", "a.dat", "--end"}, "--end needs a UTC instant"},
    {"end_equal_to_start",
     {"--export", "--start", "1408442400", "--end", "2014-08-19T10:00:00Z", "a.dat"},
     "--start must come before --end"},
    {"window_without_a_file", {"--export", "--start", "2014-08-19"}, "--export needs a file name"},
    {"export_with_a_listing",
     {"--records", "--export", "a.dat"},
     "--export cannot be combined with --gaps or --records"},
    {"null_without_a_list", {"--null", "a.dat"}, "--null needs --files-from"},
    {"missing_list",
     {"--files-from", "no-such.list"},
     "--files-from no-such.list: No such file or directory"},
};

class Misuse : public Info, public testing::WithParamInterface<MisuseCase> {};

TEST_P(Misuse, IsRefusedBeforeAnyFileIsRead) {
    const auto r = info(GetParam().args);
    // Status 2 marks command-line misuse, distinct from the status 1 for damaged or unreadable
    // files.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Error: ") + GetParam().error + "\n" + usage_lines());
}

INSTANTIATE_TEST_SUITE_P(Cases, Misuse, testing::ValuesIn(misuse_cases),
                         [](const testing::TestParamInfo<MisuseCase> &i) { return i.param.name; });

TEST_F(Info, ListedFilesFollowThoseOnTheCommandLine) {
    const std::string a = write(day_dir + "Q4081920.dat",
                                layout(Form::BINARY, at_words({{0, 0}}), header_at("10:00:00")));
    const std::string b = write(day_dir + "Q4081921.dat",
                                layout(Form::TEXT, at_words({{0, 0}}, 5), header_at("10:30:00")));
    // The direct run, with b before a, is the reference for the listed run.
    const auto direct = info({b, a});
    const auto r = fixture::run_tool({tool, b, "--files-from", "-"}, 0, "", a + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, direct.out);
}

} // namespace
