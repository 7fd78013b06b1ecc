// trelvo_mseed end to end on files written here: the output read back with libmseed and
// compared, sample by sample and segment by segment, with what the reading library delivers.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "mseed_readback.h"
#include "run_tool.h"
#include "trelvo.h"

namespace {

using fixture::FileLayout;
using fixture::Form;
using fixture::Packing;
using fixture::Record;

const std::string tool = TRELVO_MSEED;
// The bundled example files lie under a year/month/day folder path. day_dir is the same layout,
// used for files written here so that their paths carry the day.
const std::string samples_dir = std::string(TRELVO_SOURCE_DIR) + "/examples/2014/08/20140819/";
const std::string day_dir = "2014/08/20140819/";

constexpr long long AUG19_10H = 1408442400; // 2014-08-19T10:00:00Z
// Midnight after AUG19_10H: 14 hours (50400 s) later.
constexpr long long AUG20_00H = 1408492800; // 2014-08-20T00:00:00Z
// Starts in MsRecord and Segment are in microseconds; seconds times this value match them.
constexpr long long MICROS = 1000000;

// Instance names come from the case's name field, which must be unique and made of letters, digits
// and underscores.
template <typename T> std::string case_name(const testing::TestParamInfo<T> &i) {
    return i.param.name;
}

// Instants, in seconds from a start, of n contiguous records of length samples at 20 Hz: the
// whole seconds a recorder writes.
std::vector<long long> contiguous(std::size_t n, std::size_t length, long long from = 0) {
    std::vector<long long> out;
    for (std::size_t k = 0; k < n; ++k)
        out.push_back(from + static_cast<long long>(k * length / 20));
    return out;
}

// Concatenates the two vectors. a is taken by value, so the caller's vector is left as it was.
std::vector<long long> operator+(std::vector<long long> a, const std::vector<long long> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Records at start + each of seconds, as Unix-time words (header letter U).
std::vector<Record> unix_records(std::size_t length, long long start,
                                 const std::vector<long long> &seconds, int seed = 1) {
    // Each record gets the next seed. The dedupe cases rely on records built with equal seeds at
    // equal instants being the same record.
    std::vector<Record> out;
    for (const long long s : seconds) {
        const long long t = start + s;
        // t split into its low 16 bits and the bits above them: the two time words of a U header.
        out.push_back(fixture::make_record(length, seed++, static_cast<int>(t & 0xFFFF),
                                           static_cast<int>(t >> 16)));
    }
    return out;
}

FileLayout unix_file(Form form, std::size_t length, std::vector<Record> records,
                     char station = 'Q') {
    FileLayout s;
    s.form = form;
    s.length = length;
    // Header letter U, the record length, 20 Hz and the station letter. The length is also stored
    // in s.length.
    s.header = fixture::header_line('U', static_cast<int>(length), "20.0", station);
    s.records = std::move(records);
    return s;
}

// The channel ids of the default naming at 20 Hz.
std::vector<std::string> default_ids(const std::string &station = "Q") {
    // Network XX, an empty location, band code B for 20 Hz, in the order Z, N, E.
    return {"XX." + station + "..BHZ", "XX." + station + "..BHN", "XX." + station + "..BHE"};
}

// Every record has the quality, length and encoding asked for.
void expect_record_shape(const std::vector<msfix::MsRecord> &records, int length, int encoding) {
    // A fatal failure here ends only this helper, not the calling test.
    ASSERT_FALSE(records.empty());
    for (const msfix::MsRecord &r : records) {
        // Every written record must have quality D.
        EXPECT_EQ(r.quality, 'D');
        EXPECT_EQ(r.length, length);
        EXPECT_EQ(r.encoding, encoding);
    }
}

int seed_format(const std::string &encoding) {
    // The SEED data encoding numbers: 11 for Steim-2, 10 for Steim-1, 3 for 32-bit integers, 1 for
    // 16-bit integers. Any other name also falls through to 1.
    return encoding == "steim2" ? 11 : encoding == "steim1" ? 10 : encoding == "int32" ? 3 : 1;
}

// The files directly in a folder, sorted.
std::vector<std::string> files_in(const std::string &folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, not a failure. Every entry except . and
    // .. is listed, subfolders included.
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives no fixed order, so the names are sorted before any comparison.
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh object per test, so each test gets its own dir. run puts the tool path in front as
// argv[0].
class Convert : public testing::Test {
protected:
    static fixture::RunResult run(const std::vector<std::string> &args) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), args.begin(), args.end());
        return fixture::run_tool(argv);
    }
    fixture::TempDir dir;
};

// ---------------------------------------------------------------------------------------
// Forms, lengths, encodings, record lengths and steps in time

struct ConversionCase {
    const char *name;
    Form form;
    Packing packing;
    // Samples per record per channel; the header's length too.
    std::size_t length;
    const char *encoding;
    // Passed as the --record-length value, and through std::stoi as the length that every output
    // record must have.
    const char *record_length;
    std::vector<long long> seconds;   // record instants after 2014-08-19T10:00:00Z
    std::vector<const char *> starts; // the segments the step rule gives, in file order
};

void PrintTo(const ConversionCase &c, std::ostream *os) { *os << c.name; }

// Each case writes one input, converts it and compares the result. In the gap case the first run's
// last record starts at 121 s (19 × 128 / 20 = 121.6, truncated) and ends at 127.4 s, long before
// the next record at 300 s.
const ConversionCase conversion_cases[] = {
    {"binary_512_steim2_4096",
     Form::BINARY,
     Packing::PLAIN,
     512,
     "steim2",
     "4096",
     contiguous(12, 512),
     {"2014-08-19T10:00:00.000000Z"}},
    {"text_gzip_128_steim1_512",
     Form::TEXT,
     Packing::GZIP,
     128,
     "steim1",
     "512",
     contiguous(40, 128),
     {"2014-08-19T10:00:00.000000Z"}},
    // 5 minutes without records.
    {"binary_gzip_128_int32_4096_gap",
     Form::BINARY,
     Packing::GZIP,
     128,
     "int32",
     "4096",
     contiguous(20, 128) + contiguous(20, 128, 300),
     {"2014-08-19T10:00:00.000000Z", "2014-08-19T10:05:00.000000Z"}},
    // The record at 58 s starts 5.4 s before the one at 57 s ends.
    {"text_128_int16_512_overlap",
     Form::TEXT,
     Packing::PLAIN,
     128,
     "int16",
     "512",
     contiguous(10, 128) + contiguous(10, 128, 58),
     {"2014-08-19T10:00:00.000000Z", "2014-08-19T10:00:58.000000Z"}},
    // From 10:10 back to 10:00.
    {"binary_gzip_512_steim2_512_backward",
     Form::BINARY,
     Packing::GZIP,
     512,
     "steim2",
     "512",
     contiguous(6, 512, 600) + contiguous(6, 512),
     {"2014-08-19T10:10:00.000000Z", "2014-08-19T10:00:00.000000Z"}},
    // Steps of 1 s either way around the 6.4 s a record lasts stay one segment.
    {"text_gzip_128_steim2_4096_uneven_steps",
     Form::TEXT,
     Packing::GZIP,
     128,
     "steim2",
     "4096",
     {0, 6, 14, 20, 25, 33, 39, 44, 52, 58},
     {"2014-08-19T10:00:00.000000Z"}},
};

class Conversion : public Convert, public testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversion, GivesTheLibrarysSamplesInTheStepRulesSegments) {
    const ConversionCase &c = GetParam();
    // Records at 10:00 plus each of the case's seconds, gzipped when the case asks for it.
    const std::string input = fixture::write_data_file(
        dir, "in.dat", unix_file(c.form, c.length, unix_records(c.length, AUG19_10H, c.seconds)),
        c.packing == Packing::GZIP);
    const std::string out = dir.path("out.mseed");
    const auto r =
        run({"--out", out, "--encoding", c.encoding, "--record-length", c.record_length, input});
    ASSERT_EQ(r.status, 0) << r.err;
    // A clean conversion writes nothing to standard error or standard output.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    // The reference: the reading library's records of the same input, split by its step rule, with
    // no day split.
    const std::vector<msfix::Segment> want = msfix::expected_segments({input}, {}, false);
    std::vector<std::string> starts;
    // The loop takes want[0], want[3] and so on: one start for every three channel segments. The
    // gap case's six segments give the starts of want[0] and want[3].
    for (std::size_t k = 0; k < want.size(); k += 3)
        starts.push_back(msfix::micros_text(want[k].start));
    EXPECT_EQ(starts, std::vector<std::string>(c.starts.begin(), c.starts.end()));

    const std::vector<msfix::MsRecord> records = msfix::read_records(out);
    // Every output record must have the requested record length and the SEED number of the
    // requested encoding.
    expect_record_shape(records, std::stoi(c.record_length), seed_format(c.encoding));
    // Both sides are sorted by channel and then start, so the order in which the tool writes
    // segments does not matter.
    EXPECT_TRUE(
        msfix::same_segments(msfix::sorted(msfix::join_records(records)), msfix::sorted(want)));
}

INSTANTIATE_TEST_SUITE_P(Cases, Conversion, testing::ValuesIn(conversion_cases),
                         case_name<ConversionCase>);

// 20 Hz and then 40 Hz, both band code B: the second file's first record starts where the
// first file's last one ends by the step rule, but at another rate it is another trace.
TEST_F(Convert, ARateChangeUnderTheSameCodesStartsASegmentAtTheNewRate) {
    // Six 512-sample records at 0, 25, 51, 76, 102 and 128 s; the last one ends at 153.6 s.
    FileLayout slow =
        unix_file(Form::BINARY, 512, unix_records(512, AUG19_10H, contiguous(6, 512)));
    // Three records from 154 s (10:02:34), 13 s apart. At 40 Hz a 512-sample record lasts 12.8 s.
    FileLayout fast = unix_file(Form::TEXT, 512, unix_records(512, AUG19_10H + 154, {0, 13, 26}));
    // The header now says 40 Hz; its other fields are the helper's defaults.
    fast.header = fixture::header_line('U', 512, "40.0");
    const std::string a = fixture::write_data_file(dir, "slow.dat", slow);
    const std::string b = fixture::write_data_file(dir, "fast.dat", fast);
    const std::string out = dir.path("out.mseed");
    const auto r = run({"--out", out, a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<msfix::Segment> got =
        msfix::sorted(msfix::join_records(msfix::read_records(out)));
    std::vector<std::string> traces;
    for (const msfix::Segment &g : got)
        traces.push_back(g.id + " " + msfix::micros_text(g.start) + " " +
                         std::to_string(static_cast<int>(g.rate)) + " Hz " +
                         std::to_string(g.samples.size()));
    // Six 512-sample records give 3072 samples and three give 1536. 40 Hz keeps band code B, so
    // both rates share the same ids.
    const std::vector<std::string> want = {"XX.Q..BHE 2014-08-19T10:00:00.000000Z 20 Hz 3072",
                                           "XX.Q..BHE 2014-08-19T10:02:34.000000Z 40 Hz 1536",
                                           "XX.Q..BHN 2014-08-19T10:00:00.000000Z 20 Hz 3072",
                                           "XX.Q..BHN 2014-08-19T10:02:34.000000Z 40 Hz 1536",
                                           "XX.Q..BHZ 2014-08-19T10:00:00.000000Z 20 Hz 3072",
                                           "XX.Q..BHZ 2014-08-19T10:02:34.000000Z 40 Hz 1536"};
    EXPECT_EQ(traces, want);
    // The library's step-rule segments must agree too.
    EXPECT_TRUE(
        msfix::same_segments(got, msfix::sorted(msfix::expected_segments({a, b}, {}, false))));
}

TEST_F(Convert, BundledSamplesReadAsLibmseedTraces) {
    const std::vector<std::string> inputs{
        samples_dir + "Q4081920.dat", samples_dir + "Q4081921.dat", samples_dir + "Q4081922.dat.gz",
        samples_dir + "Q4081923.dat.gz"};
    const std::string out = dir.path("samples.mseed");
    std::vector<std::string> args{"--out", out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    // Two plain and two gzipped bundled files, converted in one run.
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Four half-hour excerpts: four traces per channel, each starting at its file's first
    // record.
    const std::vector<msfix::Segment> want = msfix::expected_segments(inputs, {}, false);
    // Four files times three channels.
    ASSERT_EQ(want.size(), 12U);
    // want[9], the first of the fourth file's three segments, starts at 11:30.
    EXPECT_EQ(msfix::micros_text(want[9].start), "2014-08-19T11:30:00.000000Z");
    // Compared here against libmseed's own trace building (ms_readtraces) rather than
    // join_records.
    EXPECT_TRUE(msfix::same_segments(msfix::sorted(msfix::read_traces(out)), msfix::sorted(want)));
}

TEST_F(Convert, FilesThatFollowEachOtherMakeOneSegmentAndMinuteWordsCount) {
    // Minute and second words of half-hour files named by the usual path convention; the
    // second file goes on where the first ends, the third starts after a gap.
    const auto minute_file = [](const std::string &clock, std::vector<std::pair<int, int>> words,
                                int seed) {
        FileLayout s;
        s.form = Form::TEXT;
        s.length = 128;
        // Header letter S with the day and a clock time; the records carry minute and second
        // words. The seeds carry on from file to file, so no record repeats.
        s.header = fixture::header_line('S', 128, "20.0", 'Q', "2014-08-19", clock);
        for (const auto &w : words)
            s.records.push_back(fixture::make_record(128, seed++, w.first, w.second));
        return s;
    };
    const std::string a = fixture::write_data_file(
        dir, day_dir + "Q4081920.dat", minute_file("10:00:00", {{29, 40}, {29, 46}, {29, 53}}, 1));
    const std::string b = fixture::write_data_file(
        dir, day_dir + "Q4081921.dat.gz", minute_file("10:30:00", {{30, 0}, {30, 6}}, 4), true);
    const std::string c = fixture::write_data_file(dir, day_dir + "Q4081922.dat",
                                                   minute_file("11:00:00", {{0, 0}, {0, 6}}, 6));
    const std::string out = dir.path("out.mseed");
    const auto r = run({"--out", out, a, b, c});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<msfix::Segment> want = msfix::expected_segments({a, b, c}, {}, false);
    // Two segments times three channels.
    ASSERT_EQ(want.size(), 6U);
    EXPECT_EQ(msfix::micros_text(want[0].start), "2014-08-19T10:29:40.000000Z");
    // The first segment holds all five records of the first two files: 5 × 128 samples.
    EXPECT_EQ(want[0].samples.size(), 5U * 128U);
    EXPECT_EQ(msfix::micros_text(want[3].start), "2014-08-19T11:00:00.000000Z");
    EXPECT_TRUE(msfix::same_segments(msfix::sorted(msfix::join_records(msfix::read_records(out))),
                                     msfix::sorted(want)));
}

TEST_F(Convert, CodesAsGiven) {
    const std::string input = fixture::write_data_file(
        dir, "in.dat",
        unix_file(Form::BINARY, 128, unix_records(128, AUG19_10H, contiguous(3, 128))));
    const std::string out = dir.path("out.mseed");
    // Every naming option is given, so no default is used.
    const auto r = run({"--out", out, "--network", "NO", "--station", "TRV01", "--location", "10",
                        "--channels", "HHZ,HH1,HH2", input});
    ASSERT_EQ(r.status, 0) << r.err;
    msfix::Naming naming;
    naming.network = "NO";
    naming.station = "TRV01";
    naming.location = "10";
    naming.channels = {"HHZ", "HH1", "HH2"};
    const std::vector<msfix::Segment> got =
        msfix::sorted(msfix::join_records(msfix::read_records(out)));
    ASSERT_EQ(got.size(), 3U);
    // After sorting, HH1 comes before HH2 and HHZ.
    EXPECT_EQ(got[0].id, "NO.TRV01.10.HH1");
    // expected_segments gets the same naming, so its ids match.
    EXPECT_TRUE(
        msfix::same_segments(got, msfix::sorted(msfix::expected_segments({input}, naming, false))));
}

TEST_F(Convert, BandCodeFollowsTheSamplingRate) {
    FileLayout s = unix_file(Form::TEXT, 128, unix_records(128, AUG19_10H, {0, 1, 2}));
    // 100 Hz instead of 20 Hz, with records at 0, 1 and 2 s.
    s.header = fixture::header_line('U', 128, "100.0");
    const std::string input = fixture::write_data_file(dir, "in.dat", s);
    const std::string out = dir.path("out.mseed");
    ASSERT_EQ(run({"--out", out, input}).status, 0);
    const std::vector<msfix::Segment> got = msfix::join_records(msfix::read_records(out));
    // Three segments, one per channel.
    ASSERT_EQ(got.size(), 3U);
    // 100 Hz gives band code H, where 20 Hz gave B.
    EXPECT_EQ(got[0].id, "XX.Q..HHZ");
    EXPECT_EQ(got[0].rate, 100.0);
    EXPECT_TRUE(msfix::same_segments(msfix::sorted(got),
                                     msfix::sorted(msfix::expected_segments({input}, {}, false))));
}

// ---------------------------------------------------------------------------------------
// Values

struct LimitCase {
    const char *name;
    const char *encoding;
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

// One case per encoding; each must carry the full 16-bit range exactly.
const LimitCase limit_cases[] = {
    {"steim2", "steim2"}, {"steim1", "steim1"}, {"int32", "int32"}, {"int16", "int16"}};

class SixteenBitLimits : public Convert, public testing::WithParamInterface<LimitCase> {};

TEST_P(SixteenBitLimits, ArriveExactly) {
    // Full-scale swings: the largest differences 16-bit samples can have, and -32768 itself.
    std::vector<Record> records = unix_records(128, AUG19_10H, contiguous(4, 128));
    // Nine values cycled over every sample of every component, record after record. A step such as
    // -32768 to 32767 spans 65535, the widest two 16-bit values can be apart.
    const double pattern[] = {-32768, 32767, -32768, 0, 32767, -1, 32767, 32766, -32767};
    std::size_t at = 0;
    for (Record &r : records)
        for (auto &component : r.samples)
            for (double &v : component)
                v = pattern[at++ % (sizeof pattern / sizeof pattern[0])];
    const std::string input =
        fixture::write_data_file(dir, "limits.dat", unix_file(Form::BINARY, 128, records), true);
    const std::string out = dir.path("out.mseed");
    // No --record-length is given, and the shape check below expects 4096, the default.
    const auto r = run({"--out", out, "--encoding", GetParam().encoding, input});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<msfix::MsRecord> got = msfix::read_records(out);
    expect_record_shape(got, 4096, seed_format(GetParam().encoding));
    const std::vector<msfix::Segment> want =
        msfix::expected_segments({input}, {}, false, msfix::carried(GetParam().encoding));
    // The reference starts with the pattern's first two values, unchanged.
    EXPECT_EQ(want[0].samples[0], -32768);
    EXPECT_EQ(want[0].samples[1], 32767);
    EXPECT_TRUE(msfix::same_segments(msfix::sorted(msfix::join_records(got)), msfix::sorted(want)));
}

INSTANTIATE_TEST_SUITE_P(Encodings, SixteenBitLimits, testing::ValuesIn(limit_cases),
                         case_name<LimitCase>);

TEST_F(Convert, NonIntegersAreRoundedAndUncarriedValuesWrittenAsMissing) {
    std::vector<Record> records = unix_records(128, AUG19_10H, contiguous(2, 128));
    // The non-whole values 1.5, -2.5, 0.25 and -32768.4 round to 2, -3, 0 and -32768, with halves
    // going away from zero. 40000 lies outside what int16 carries and becomes -32768.
    const double values[] = {1.5, -2.5, 0.25, 40000.0, -32768.4, 7.0};
    for (std::size_t i = 0; i < 6; ++i)
        records[0].samples[0][i] = values[i];
    // The first sample of the second record's third component is not a number, so it is also
    // written as -32768.
    records[1].samples[2][0] = std::numeric_limits<double>::quiet_NaN();
    const std::string input =
        fixture::write_data_file(dir, "fractions.dat", unix_file(Form::TEXT, 128, records));
    const std::string out = dir.path("out.mseed");
    const auto r = run({"--out", out, "--encoding", "int16", input});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only notes, and exit status 0. Four values are not whole (-32768.4 among them, since it
    // rounds into range), and two are not carried: 40000 and the NaN.
    EXPECT_EQ(r.err, "Note: " + input +
                         ": 4 samples were not whole numbers; rounded to the nearest integer\n"
                         "Note: " +
                         input +
                         ": 2 samples were not numbers or lay outside -32768 to 32767, what "
                         "int16 carries; written as -32768\n");
    const std::vector<msfix::Segment> got =
        msfix::sorted(msfix::join_records(msfix::read_records(out)));
    ASSERT_EQ(got.size(), 3U);
    // Sorted, the ids run BHE, BHN, BHZ, so got[2] is the first component's channel.
    ASSERT_EQ(got[2].id, "XX.Q..BHZ");
    EXPECT_EQ(std::vector<std::int32_t>(got[2].samples.begin(), got[2].samples.begin() + 6),
              (std::vector<std::int32_t>{2, -3, 0, -32768, -32768, 7}));
    // Sample 128 is the first sample of the second record, where the NaN went.
    EXPECT_EQ(got[0].samples[128], -32768); // BHE, first sample of the second record
    EXPECT_TRUE(msfix::same_segments(
        got, msfix::sorted(msfix::expected_segments({input}, {}, false, msfix::carried("int16")))));
}

// ---------------------------------------------------------------------------------------
// SDS archive

TEST_F(Convert, ArchiveSplitsRecordsAtMidnight) {
    // 128-sample records from 23:58:00 to past 00:01, one segment in the input.
    const std::string input = fixture::write_data_file(
        dir, "night.dat.gz",
        unix_file(Form::BINARY, 128, unix_records(128, AUG20_00H - 120, contiguous(40, 128))),
        true);
    const std::string archive = dir.path("sds");
    // 512-byte records with the default encoding, which the shape check below requires to be 11
    // (Steim-2).
    const auto r = run({"--sds", archive, "--record-length", "512", input});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<msfix::Segment> got;
    for (const std::string &id : default_ids()) {
        // The channel code after the id's last dot.
        const std::string chan = id.substr(id.rfind('.') + 1);
        // SDS layout: year, network, station, then the channel with .D.
        const std::string folder = archive + "/2014/XX/Q/" + chan + ".D/";
        // Exactly two day files: 231 is 2014-08-19 and 232 is the 20th.
        EXPECT_EQ(files_in(folder), (std::vector<std::string>{"XX.Q.." + chan + ".D.2014.231",
                                                              "XX.Q.." + chan + ".D.2014.232"}));
        for (const std::string day : {"231", "232"}) {
            const std::vector<msfix::MsRecord> records =
                msfix::read_records(folder + "XX.Q.." + chan + ".D.2014." + day);
            expect_record_shape(records, 512, 11);
            for (const msfix::MsRecord &rec : records) {
                // Every sample of a day file's record lies on that day.
                const long long last =
                    rec.start +
                    std::llround((static_cast<double>(rec.samples.size()) - 1) * MICROS / rec.rate);
                const long long midnight = AUG20_00H * MICROS;
                // The first and the last sample must both lie on the file's side of midnight, so
                // no record crosses it.
                EXPECT_EQ(rec.start < midnight, day == "231") << msfix::micros_text(rec.start);
                EXPECT_EQ(last < midnight, day == "231") << msfix::micros_text(last);
            }
            const std::vector<msfix::Segment> part = msfix::join_records(records);
            got.insert(got.end(), part.begin(), part.end());
        }
    }
    // With split_days true, the reference also cuts at midnight.
    const std::vector<msfix::Segment> want = msfix::expected_segments({input}, {}, true);
    // One input segment per channel, cut in two: six.
    ASSERT_EQ(want.size(), 6U);
    EXPECT_EQ(msfix::micros_text(want[3].start), "2014-08-20T00:00:00.000000Z");
    EXPECT_TRUE(msfix::same_segments(msfix::sorted(got), msfix::sorted(want)));
}

TEST_F(Convert, ArchiveReplacesADayFileWholeAndExtendsADayTheRunComesBackTo) {
    const std::string archive = dir.path("sds");
    const std::string day_file = archive + "/2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231";
    // A placeholder in the BHZ day file for the 19th. read_records fails the test unless the file
    // reads to its end, so any of this text left behind would show.
    fixture::write_file(dir.path("sds/2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231"),
                        "an older day file, to be replaced");
    // 10:00 on the 19th, then the 20th, then 11:00 on the 19th again.
    const std::string a = fixture::write_data_file(
        dir, "a.dat", unix_file(Form::BINARY, 128, unix_records(128, AUG19_10H, {0, 6, 12})));
    // b: 00:01:00 and 00:01:06 on the 20th.
    const std::string b = fixture::write_data_file(
        dir, "b.dat", unix_file(Form::TEXT, 128, unix_records(128, AUG20_00H + 60, {0, 6})));
    // c: 11:00:00 and 11:00:06 on the 19th, after the run has moved on to the 20th.
    const std::string c = fixture::write_data_file(
        dir, "c.dat", unix_file(Form::BINARY, 128, unix_records(128, AUG19_10H + 3600, {0, 6})),
        true);
    const auto r = run({"--sds", archive, a, b, c});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<msfix::Segment> got = msfix::join_records(msfix::read_records(day_file));
    // The day file holds both a's segment and c's, so returning to the 19th added to the file this
    // run wrote instead of replacing it.
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(msfix::micros_text(got[0].start), "2014-08-19T10:00:00.000000Z");
    EXPECT_EQ(msfix::micros_text(got[1].start), "2014-08-19T11:00:00.000000Z");
    std::vector<msfix::Segment> want;
    // Keeps the reference's BHZ segments that start before midnight, which is this day file's
    // share.
    for (const msfix::Segment &s : msfix::expected_segments({a, b, c}, {}, true))
        if (s.id == "XX.Q..BHZ" && s.start < AUG20_00H * MICROS)
            want.push_back(s);
    EXPECT_TRUE(msfix::same_segments(got, want));
    // No temporary file stays behind.
    EXPECT_EQ(files_in(archive + "/2014/XX/Q/BHZ.D"),
              (std::vector<std::string>{"XX.Q..BHZ.D.2014.231", "XX.Q..BHZ.D.2014.232"}));
}

// ---------------------------------------------------------------------------------------
// Time window

// The samples of segments whose instants lie in [from, to) microseconds, each segment starting
// at its first sample kept.
std::vector<msfix::Segment> within(const std::vector<msfix::Segment> &segments, long long from,
                                   long long to) {
    std::vector<msfix::Segment> kept;
    for (const msfix::Segment &s : segments) {
        // start stays 0 until the first kept sample sets it.
        msfix::Segment part{s.id, 0, s.rate, {}};
        for (std::size_t i = 0; i < s.samples.size(); ++i) {
            // The instant of sample i, rounded to microseconds.
            const long long at = s.start + std::llround(static_cast<double>(i) * MICROS / s.rate);
            // Half-open window: a sample exactly at from is kept, one exactly at to is left out.
            if (at < from || at >= to)
                continue;
            if (part.samples.empty())
                part.start = at;
            part.samples.push_back(s.samples[i]);
        }
        // A segment with no sample inside the window is dropped.
        if (!part.samples.empty())
            kept.push_back(part);
    }
    return kept;
}

struct WindowCase {
    const char *name;
    std::vector<std::string> options;
    long long from; // microseconds
    long long to;
};

void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }

// The largest long long marks an open end; -FOREVER stands for no start.
constexpr long long FOREVER = std::numeric_limits<long long>::max();

// until_midnight: a bare date given to --end means its midnight. fractions: 23:59:00.27 is 60 s
// before midnight plus 270000 µs, and 1408492830.5 is AUG20_00H + 30.5 s. after_the_input: the
// 21st lies past every sample, so nothing is kept.
const WindowCase window_cases[] = {
    {"until_midnight", {"--end", "2014-08-20"}, -FOREVER, AUG20_00H *MICROS},
    {"from_midnight", {"--start", "2014-08-20T00:00:00Z"}, AUG20_00H *MICROS, FOREVER},
    // Bounds between samples, one as seconds since 1970.
    {"fractions",
     {"--start", "2014-08-19T23:59:00.27Z", "--end", "1408492830.5"},
     (AUG20_00H - 60) * MICROS + 270000,
     AUG20_00H *MICROS + 30500000},
    {"after_the_input", {"--start", "2014-08-21"}, (AUG20_00H + 86400) * MICROS, FOREVER},
};

class Window : public Convert, public testing::WithParamInterface<WindowCase> {};

TEST_P(Window, LeavesOutTheSamplesOutsideIt) {
    // 128-sample records from 23:58:00 to past 00:01, one segment.
    const std::string input = fixture::write_data_file(
        dir, "night.dat",
        unix_file(Form::BINARY, 128, unix_records(128, AUG20_00H - 120, contiguous(40, 128))));
    const std::string out = dir.path("out.mseed");
    // 512-byte records.
    std::vector<std::string> args{"--out", out, "--record-length", "512"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.push_back(input);
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<msfix::Segment> want =
        within(msfix::expected_segments({input}, {}, false), GetParam().from, GetParam().to);
    // No sample lies in the window: not a record is written.
    if (want.empty()) {
        // The output file exists but holds no records.
        EXPECT_EQ(fixture::read_file(out), "");
        return;
    }
    EXPECT_TRUE(msfix::same_segments(msfix::sorted(msfix::join_records(msfix::read_records(out))),
                                     msfix::sorted(want)));
}

INSTANTIATE_TEST_SUITE_P(Cases, Window, testing::ValuesIn(window_cases), case_name<WindowCase>);

// ---------------------------------------------------------------------------------------
// Input lists

// ---------------------------------------------------------------------------------------
// --dedupe: a record at an instant already written for its channels and rate is dropped

// count contiguous records of 512 samples at 20 Hz, the run's records skip to skip + count - 1
// from 10:00:00 plus from seconds (a run that steps back: 10:10 to 10:12, then 10:00 to 10:02);
// their samples come from seed on, so equal seeds at equal instants are the same record.
struct DedupeFile {
    // Records of the full run left out at its start.
    std::size_t skip;
    // Records in this file.
    std::size_t count;
    // Seconds after 10:00 at which the full run begins.
    long long from;
    // Seed of this file's first record.
    int seed;
    // When set, the file has count/2 records from 10:10 and then count/2 from 10:00; skip and from
    // are ignored.
    bool steps_back = false;
    bool gz = false;
};

std::vector<long long> seconds_of(const DedupeFile &f) {
    if (f.steps_back)
        return contiguous(f.count / 2, 512, 600) + contiguous(f.count / 2, 512);
    // The full run is built and its first skip records dropped, so each kept record has the
    // instant it would have in the longer run. For example, {6, 12, 0, 7} starts at 153 s (6 × 512
    // / 20 = 153.6).
    const std::vector<long long> all = contiguous(f.skip + f.count, 512, f.from);
    return std::vector<long long>(all.begin() + static_cast<std::ptrdiff_t>(f.skip), all.end());
}

struct DedupeCase {
    const char *name;
    std::vector<DedupeFile> inputs;
    DedupeFile want; // what the output holds: this file's conversion, or (count 0) every input's
    int status;
    // In the same order as the counts in the summary line.
    std::array<unsigned, 4> summary; // written, duplicates, conflicts, overlaps
};

void PrintTo(const DedupeCase &c, std::ostream *os) { *os << c.name; }

// In next_file_repeats_the_end, the second file's first record (run index 6, seed 7) matches the
// first file's seventh record. So 6 records are dropped and 12 + 6 are written: one run with seeds
// 1 to 18. In overlapping_records_are_kept, the second file starts at 13, 38 and 64 s, 13 s after
// the first file's 0, 25 and 51.
const DedupeCase dedupe_cases[] = {
    {"same_file_twice", {{0, 12, 0, 1}, {0, 12, 0, 1}}, {0, 12, 0, 1}, 0, {12, 12, 0, 0}},
    {"half_hour_and_its_gzip_copy",
     {{0, 12, 0, 1}, {0, 12, 0, 1, false, true}},
     {0, 12, 0, 1},
     0,
     {12, 12, 0, 0}},
    // Every record is recognised whatever the order the file brings it in.
    {"file_that_steps_back_twice",
     {{0, 12, 0, 1, true}, {0, 12, 0, 1, true}},
     {0, 12, 0, 1, true},
     0,
     {12, 12, 0, 0}},
    // The second file begins with the first one's last 6 records: one trace of 18.
    {"next_file_repeats_the_end", {{0, 12, 0, 1}, {6, 12, 0, 7}}, {0, 18, 0, 1}, 0, {18, 6, 0, 0}},
    {"same_instants_other_samples",
     {{0, 12, 0, 1}, {0, 12, 0, 100}},
     {0, 12, 0, 1},
     1,
     {12, 0, 12, 0}},
    // 13 s after each record of the first file: overlaps, all kept.
    {"overlapping_records_are_kept",
     {{0, 6, 0, 1}, {0, 6, 13, 50}},
     {0, 0, 0, 0},
     0,
     {12, 0, 0, 6}},
};

class Dedupe : public Convert, public testing::WithParamInterface<DedupeCase> {};

TEST_P(Dedupe, DropsWhatWasWrittenAtTheSameInstant) {
    const DedupeCase &c = GetParam();
    std::vector<std::string> args{"--out", dir.path("out.mseed"), "--dedupe"};
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
        const DedupeFile &f = c.inputs[i];
        // Binary 512-sample files; a gz input gets a .gz name and is gzipped.
        inputs.push_back(fixture::write_data_file(
            dir, "in" + std::to_string(i) + (f.gz ? ".dat.gz" : ".dat"),
            unix_file(Form::BINARY, 512, unix_records(512, AUG19_10H, seconds_of(f), f.seed)),
            f.gz));
    }
    args.insert(args.end(), inputs.begin(), inputs.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    char summary[200];
    std::snprintf(summary, sizeof summary,
                  "Summary: %u records written, %u duplicates dropped, %u conflicting records "
                  "dropped, %u overlaps kept\n",
                  c.summary[0], c.summary[1], c.summary[2], c.summary[3]);
    // Guards the substr below: if standard error were shorter, err.size() minus the summary length
    // would wrap around.
    ASSERT_GE(r.err.size(), std::string(summary).size());
    // The summary must be the last line.
    EXPECT_EQ(r.err.substr(r.err.size() - std::string(summary).size()), summary) << r.err;
    if (c.summary[2] > 0) {
        // With conflicts, the first line must be the warning for the two inputs' first records,
        // both at 10:00:00. rfind at 0 checks only the start.
        EXPECT_EQ(r.err.rfind("Warning: " + inputs[0] + " record 0 and " + inputs[1] +
                                  " record 0 both start at 2014-08-19T10:00:00Z with different "
                                  "samples; the first is kept\n",
                              0),
                  0U)
            << r.err;
    }
    if (c.summary[3] > 0) {
        // With overlaps, the first line names the second input's first record at 10:00:13 and the
        // record it overlaps.
        EXPECT_EQ(r.err.rfind("Warning: " + inputs[1] +
                                  " record 0 (2014-08-19T10:00:13Z) "
                                  "overlaps " +
                                  inputs[0] +
                                  " record 0 (2014-08-19T10:00:00Z) written before; both kept\n",
                              0),
                  0U)
            << r.err;
    }

    std::vector<std::string> want_inputs = inputs;
    // A want with records gets a file of its own, whose conversion the deduplicated output must
    // equal.
    if (c.want.count > 0)
        want_inputs = {fixture::write_data_file(
            dir, "want.dat",
            unix_file(Form::TEXT, 512,
                      unix_records(512, AUG19_10H, seconds_of(c.want), c.want.seed)))};
    EXPECT_TRUE(msfix::same_segments(
        msfix::sorted(msfix::join_records(msfix::read_records(dir.path("out.mseed")))),
        msfix::sorted(msfix::expected_segments(want_inputs, {}, false))));
}

INSTANTIATE_TEST_SUITE_P(Cases, Dedupe, testing::ValuesIn(dedupe_cases), case_name<DedupeCase>);

// One station's 512-sample records, then (not sorted) a file of 128-sample records that starts
// inside them: records of another length are never the same record, so --dedupe keeps both
// and reports the overlap; the 128-sample records after the 512-sample span are no overlaps.
TEST_F(Convert, DedupeReportsTheOverlapOfRecordsOfAnotherLength) {
    const std::string long_records = fixture::write_data_file(
        dir, "long.dat",
        unix_file(Form::BINARY, 512, unix_records(512, AUG19_10H, contiguous(2, 512))));
    // 6.4 s records from 10:00:45 on: the first within the second 512-sample record (10:00:25
    // to 10:00:50.6), the next ones after it.
    const std::string short_records = fixture::write_data_file(
        dir, "short.dat",
        unix_file(Form::TEXT, 128, unix_records(128, AUG19_10H + 45, contiguous(3, 128), 50)),
        true);
    const std::string out = dir.path("out.mseed");
    const auto r = run({"--out", out, "--dedupe", long_records, short_records});
    // Overlaps are kept and reported, but they leave the exit status at 0.
    EXPECT_EQ(r.status, 0) << r.err;
    // A search rather than a prefix check, since other lines may come before the warning.
    EXPECT_NE(r.err.find("Warning: " + short_records +
                         " record 0 (2014-08-19T10:00:45Z) overlaps " + long_records +
                         " record 1 (2014-08-19T10:00:25Z) written before; both kept\n"),
              std::string::npos)
        << r.err;
    // 2 + 3 records are written with one overlap: the records at 51 and 57 s start after the long
    // record ends.
    const std::string summary = "Summary: 5 records written, 0 duplicates dropped, 0 conflicting "
                                "records dropped, 1 overlaps kept\n";
    ASSERT_GE(r.err.size(), summary.size());
    EXPECT_EQ(r.err.substr(r.err.size() - summary.size()), summary) << r.err;
    EXPECT_TRUE(msfix::same_segments(
        msfix::sorted(msfix::join_records(msfix::read_records(out))),
        msfix::sorted(msfix::expected_segments({long_records, short_records}, {}, false))));
}

// Without --dedupe the same file twice is written twice, as before.
TEST_F(Convert, WithoutDedupeEveryRecordIsWritten) {
    const std::string a = fixture::write_data_file(
        dir, "a.dat",
        unix_file(Form::BINARY, 512, unix_records(512, AUG19_10H, contiguous(6, 512))));
    const std::string out = dir.path("out.mseed");
    // The same path is given twice.
    const auto r = run({"--out", out, a, a});
    ASSERT_EQ(r.status, 0) << r.err;
    // Without --dedupe the repeat produces no message.
    EXPECT_EQ(r.err, "");
    // The reference reads the file twice as well, so its records appear twice in it.
    EXPECT_TRUE(msfix::same_segments(msfix::sorted(msfix::join_records(msfix::read_records(out))),
                                     msfix::sorted(msfix::expected_segments({a, a}, {}, false))));
}

TEST_F(Convert, NamesFromAListFollowThoseOnTheCommandLine) {
    // In list order the two files would be one segment; the command-line file comes first,
    // so the list's file is a jump back.
    const std::string early = fixture::write_data_file(
        dir, "early.dat", unix_file(Form::BINARY, 128, unix_records(128, AUG19_10H, {0, 6})));
    const std::string late = fixture::write_data_file(
        dir, "late.dat", unix_file(Form::BINARY, 128, unix_records(128, AUG19_10H, {12, 19})));
    const std::string list = dir.path("list");
    // One file name per line.
    fixture::write_file(list, early + "\n");
    const std::string out = dir.path("out.mseed");
    // late is on the command line; early is only in the list.
    const auto r = run({"--out", out, "--files-from", list, late});
    ASSERT_EQ(r.status, 0) << r.err;
    // Command-line names go first: late's records (12, 19 s), then early's (0, 6 s). That is a
    // step back, so each channel gets two segments, six in all. In list order, early then late
    // would make one continuous run.
    const std::vector<msfix::Segment> want = msfix::expected_segments({late, early}, {}, false);
    ASSERT_EQ(want.size(), 6U);
    EXPECT_TRUE(msfix::same_segments(msfix::sorted(msfix::join_records(msfix::read_records(out))),
                                     msfix::sorted(want)));
}

} // namespace
