// The request parameters: times, codes and wildcards, percent-decoding, GET queries and POST
// bodies per service, and what each refuses.
#include <gtest/gtest.h>

#include "serve_params.h"

namespace {

using serve::micros;

constexpr micros S = 1000000;
// Microseconds from the Unix epoch to midnight UTC on 2014-08-19, that is 16301 whole days of
// 86400 seconds, each scaled by S; the other expected times add hours to it, such as 36000 * S for
// 10:00:00.
constexpr micros DAY_20140819 = 16301LL * 86400 * S;

// One row for parse_time: the text to read, whether it must be accepted, and the microsecond time
// it must give; want is read only when ok is true.
struct time_case {
    const char *name;
    const char *text;
    bool ok;
    micros want;
};

// Accepted forms are a date alone or a date with hh:mm:ss, an optional fraction of one to six
// digits and an optional Z. Among the refused rows are seven fraction digits, a bare dot, missing
// seconds, out-of-range fields, impossible days, a Z after a bare date, years before 1900, a blank
// separator, plain epoch seconds and a sign. The leap_day row is 16860 days: 2016-01-01 is 16801
// days in, plus 31 for January and 28 earlier days of February.
const time_case TIME_CASES[] = {
    {"date", "2014-08-19", true, DAY_20140819},
    {"seconds", "2014-08-19T10:00:00", true, DAY_20140819 + 36000 * S},
    {"zone_letter", "2014-08-19T10:00:00Z", true, DAY_20140819 + 36000 * S},
    {"milliseconds", "2014-08-19T10:00:00.250", true, DAY_20140819 + 36000 * S + 250000},
    {"microseconds", "2014-08-19T00:00:00.000001Z", true, DAY_20140819 + 1},
    {"last_second", "2014-08-19T23:59:59.999999", true, DAY_20140819 + 86400 * S - 1},
    {"seven_decimals", "2014-08-19T10:00:00.1234567", false, 0},
    {"dot_alone", "2014-08-19T10:00:00.", false, 0},
    {"no_seconds", "2014-08-19T10:00", false, 0},
    {"hour_24", "2014-08-19T24:00:00", false, 0},
    {"minute_60", "2014-08-19T10:60:00", false, 0},
    {"february_30", "2014-02-30", false, 0},
    {"leap_day", "2016-02-29", true, 16860LL * 86400 * S},
    {"not_leap", "2015-02-29", false, 0},
    {"month_13", "2014-13-01", false, 0},
    {"date_zone_letter", "2014-08-19Z", false, 0},
    {"year_1899", "1899-12-31", false, 0},
    {"blank_inside", "2014-08-19 10:00:00", false, 0},
    {"empty", "", false, 0},
    {"unix_seconds", "1408442400", false, 0},
    {"sign", "+014-08-19", false, 0},
};

class TimeText : public testing::TestWithParam<time_case> {};

TEST_P(TimeText, ReadsOrRefuses) {
    const time_case &c = GetParam();
    // Seeded with a value that no wanted time equals, so an accepted row that never writes its
    // output still fails the check below.
    micros got = -7;
    EXPECT_EQ(serve::parse_time(c.text, got), c.ok);
    if (c.ok) {
        EXPECT_EQ(got, c.want);
    }
}

// The row name becomes the test name, so every name in a table must be unique and made only of
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Rows, TimeText, testing::ValuesIn(TIME_CASES),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(TimeText, WritesMicrosecondsAndSeconds) {
    // 50000 microseconds prints as six fraction digits, .050000, with a trailing Z. The seconds
    // form cuts 23:59:59.999999 down to 23:59:59 instead of rounding it up to the next day.
    EXPECT_EQ(serve::time_text(DAY_20140819 + 36000 * S + 50000), "2014-08-19T10:00:00.050000Z");
    EXPECT_EQ(serve::time_text_seconds(DAY_20140819 + 86399 * S + 999999), "2014-08-19T23:59:59");
    // One microsecond before the epoch must land on the last microsecond of 1969, so negative
    // times are floored rather than cut toward zero.
    EXPECT_EQ(serve::time_text(-1), "1969-12-31T23:59:59.999999Z");
}

// One row for parse_codes: max_size is the longest code allowed, and location switches to location
// rules, where "--" and the empty text both stand for the empty code.
struct code_case {
    const char *name;
    std::string text;
    std::size_t max_size;
    bool location;
    bool ok;
    std::vector<std::string> want;
};

// Codes are upper-cased and may hold the wildcards ? and *. Slashes, blanks, empty items, NUL and
// non-ASCII bytes are refused. The nul row gives its length of 3 so the string keeps the byte
// after the embedded NUL.
const code_case CODE_CASES[] = {
    {"one", "BHZ", 3, false, true, {"BHZ"}},
    {"list", "BHZ,BHN", 3, false, true, {"BHZ", "BHN"}},
    {"lower_case", "bh?", 3, false, true, {"BH?"}},
    {"star", "*", 3, false, true, {"*"}},
    {"too_long", "BHZZ", 3, false, false, {}},
    {"longest", "ABCDE", 5, false, true, {"ABCDE"}},
    {"dot_dot_slash", "../", 5, false, false, {}},
    {"slash", "Q/R", 5, false, false, {}},
    {"empty_item", "BHZ,", 3, false, false, {}},
    {"empty_channel", "", 3, false, false, {}},
    {"blank", "B Z", 3, false, false, {}},
    {"location_dashes", "--", 2, true, true, {""}},
    {"location_empty", "", 2, true, true, {""}},
    {"location_list", "--,00", 2, true, true, {"", "00"}},
    {"dashes_not_a_channel", "--", 3, false, false, {}},
    {"nul", std::string("B\0Z", 3), 3, false, false, {}},
    {"non_ascii", "B\xc3\xa9", 3, false, false, {}},
};

class CodeList : public testing::TestWithParam<code_case> {};

TEST_P(CodeList, ReadsOrRefuses) {
    const code_case &c = GetParam();
    // A refused call must leave this vector exactly as it was, which the else branch checks.
    std::vector<std::string> got = {"untouched"};
    EXPECT_EQ(serve::parse_codes(c.text, c.max_size, c.location, got), c.ok);
    if (c.ok) {
        EXPECT_EQ(got, c.want);
    } else {
        EXPECT_EQ(got, std::vector<std::string>{"untouched"});
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CodeList, testing::ValuesIn(CODE_CASES),
                         [](const auto &i) { return std::string(i.param.name); });

// The loop gives MAX_CODE_ITEMS + 1 items, one too many. Dropping the leading "A," with substr(2)
// leaves exactly MAX_CODE_ITEMS, the most that is accepted. The second call reuses got after the
// refused call, and the size check shows the result holds only the new items.
TEST(CodeList, RefusesMoreItemsThanTheLimit) {
    std::string many = "A";
    for (std::size_t k = 0; k < serve::MAX_CODE_ITEMS; ++k)
        many += ",A";
    std::vector<std::string> got;
    EXPECT_FALSE(serve::parse_codes(many, 3, false, got));
    EXPECT_TRUE(serve::parse_codes(many.substr(2), 3, false, got));
    EXPECT_EQ(got.size(), serve::MAX_CODE_ITEMS);
}

struct match_case {
    const char *name;
    const char *pattern;
    const char *code;
    bool want;
};

// ? stands for exactly one character and * for any run, including none. A pattern must cover the
// whole code, so BH does not match BHZ. In the backtrack row, * has to take the first two Z so
// that ZZ in the pattern lines up with the last two.
const match_case MATCH_CASES[] = {
    {"same", "BHZ", "BHZ", true},         {"other", "BHZ", "BHN", false},
    {"question", "BH?", "BHE", true},     {"question_needs_one", "BH?", "BH", false},
    {"star_empty", "BH*", "BH", true},    {"star_middle", "B*Z", "BHHZ", true},
    {"star_no_end", "B*Z", "BHN", false}, {"star_alone", "*", "", true},
    {"two_stars", "*H*", "BHZ", true},    {"prefix_only", "BH", "BHZ", false},
    {"empty_pattern", "", "", true},      {"empty_pattern_code", "", "00", false},
    {"backtrack", "*ZZ", "ZZZZ", true},
};

class CodeMatch : public testing::TestWithParam<match_case> {};

TEST_P(CodeMatch, MatchesByWildcard) {
    const match_case &c = GetParam();
    EXPECT_EQ(serve::code_matches(c.pattern, c.code), c.want);
}

INSTANTIATE_TEST_SUITE_P(Rows, CodeMatch, testing::ValuesIn(MATCH_CASES),
                         [](const auto &i) { return std::string(i.param.name); });

struct decode_case {
    const char *name;
    std::string text;
    bool ok;
    std::string want;
};

// %25 decodes to %, and the result is not decoded again, so %252F gives %2F. An escape cut short,
// hex that is not valid, and a NUL byte, whether raw or encoded, are all refused. Hex digits may
// be lower case, and + becomes a blank.
const decode_case DECODE_CASES[] = {
    {"plain", "BHZ", true, "BHZ"},
    {"escape", "BH%3F", true, "BH?"},
    {"lower_hex", "%2a", true, "*"},
    {"plus", "a+b", true, "a b"},
    {"encoded_slash", "..%2F", true, "../"},
    {"double_encoding_once", "%252F", true, "%2F"},
    {"cut_escape", "BH%3", false, ""},
    {"cut_escape_end", "%", false, ""},
    {"bad_hex", "%G0", false, ""},
    {"encoded_nul", "a%00b", false, ""},
    {"raw_nul", std::string("a\0b", 3), false, ""},
};

class PercentDecode : public testing::TestWithParam<decode_case> {};

TEST_P(PercentDecode, DecodesOrRefuses) {
    const decode_case &c = GetParam();
    std::string got;
    EXPECT_EQ(serve::percent_decode(c.text, got), c.ok);
    if (c.ok) {
        EXPECT_EQ(got, c.want);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PercentDecode, testing::ValuesIn(DECODE_CASES),
                         [](const auto &i) { return std::string(i.param.name); });

struct query_case {
    const char *name;
    serve::service which;
    const char *query;
    // The text that parse_query must report for this row; empty means the query must be accepted.
    const char *error; // empty: accepted
};

using serve::service;
// Short names such as net, sta and start stand for the long ones, and errors always name the long
// form; this is why a start given with a starttime counts as given twice. Values are
// percent-decoded before codes are checked, so the error shows ../../etc. Each service takes its
// own set of parameters and values: station needs no times, and mergegaps is only taken by the
// availability query. Parameter names are read in any case, and empty pairs between ampersands are
// skipped.
const query_case QUERY_CASES[] = {
    {"dataselect_long", service::DATASELECT,
     "network=XX&station=Q&location=--&channel=BHZ&starttime=2014-08-19&endtime=2014-08-20", ""},
    {"dataselect_short", service::DATASELECT,
     "net=XX&sta=Q&loc=--&cha=BH?&start=2014-08-19&end=2014-08-19T01:00:00", ""},
    {"dataselect_needs_times", service::DATASELECT, "net=XX&start=2014-08-19",
     "starttime and endtime are required"},
    {"end_before_start", service::DATASELECT, "start=2014-08-20&end=2014-08-19",
     "endtime must be after starttime"},
    {"end_equal_start", service::DATASELECT, "start=2014-08-19&end=2014-08-19",
     "endtime must be after starttime"},
    {"unknown", service::DATASELECT, "start=2014-08-19&end=2014-08-20&bogus=1",
     "unknown parameter: bogus"},
    {"twice_by_two_names", service::DATASELECT,
     "start=2014-08-19&starttime=2014-08-19&end=2014-08-20",
     "parameter given more than once: starttime"},
    {"bad_time", service::DATASELECT, "start=2014-08-19T25:00:00&end=2014-08-20",
     "bad time in starttime: 2014-08-19T25:00:00"},
    {"dot_dot_station", service::DATASELECT, "sta=..%2F..%2Fetc&start=2014-08-19&end=2014-08-20",
     "bad code or wildcard in station: ../../etc"},
    {"nul_in_value", service::DATASELECT, "sta=Q%00&start=2014-08-19&end=2014-08-20",
     "bad percent-encoding or NUL byte in the query"},
    {"bad_escape", service::DATASELECT, "sta=Q%zz&start=2014-08-19&end=2014-08-20",
     "bad percent-encoding or NUL byte in the query"},
    {"quality", service::DATASELECT, "quality=D&start=2014-08-19&end=2014-08-20", ""},
    {"bad_quality", service::DATASELECT, "quality=X&start=2014-08-19&end=2014-08-20",
     "bad value of quality: X"},
    {"format_text_not_for_dataselect", service::DATASELECT,
     "format=text&start=2014-08-19&end=2014-08-20",
     "bad value of format: text (formats: miniseed)"},
    {"nodata_404", service::DATASELECT, "nodata=404&start=2014-08-19&end=2014-08-20", ""},
    {"nodata_500", service::DATASELECT, "nodata=500&start=2014-08-19&end=2014-08-20",
     "bad value of nodata: 500"},
    {"station_no_times", service::STATION, "level=channel&format=text", ""},
    {"station_level_response", service::STATION, "level=response",
     "bad value of level: response (levels: network, station, channel)"},
    {"station_takes_no_quality", service::STATION, "quality=D", "unknown parameter: quality"},
    {"extent_timespancount", service::AVAILABILITY_EXTENT, "orderby=timespancount_desc", ""},
    {"query_no_timespancount", service::AVAILABILITY_QUERY, "orderby=timespancount",
     "bad value of orderby: timespancount"},
    {"query_mergegaps", service::AVAILABILITY_QUERY, "mergegaps=1.5&merge=samplerate,overlap", ""},
    {"extent_no_mergegaps", service::AVAILABILITY_EXTENT, "mergegaps=1",
     "unknown parameter: mergegaps"},
    {"extent_no_overlap_merge", service::AVAILABILITY_EXTENT, "merge=overlap",
     "bad value of merge: overlap"},
    {"limit_zero", service::AVAILABILITY_QUERY, "limit=0", "bad value of limit: 0"},
    {"limit_negative", service::AVAILABILITY_QUERY, "limit=-1", "bad value of limit: -1"},
    {"format_json", service::AVAILABILITY_QUERY, "format=json&show=latestupdate", ""},
    {"upper_case_name", service::DATASELECT, "STARTTIME=2014-08-19&end=2014-08-20", ""},
    {"empty_pairs", service::STATION, "&&format=text&", ""},
};

class Query : public testing::TestWithParam<query_case> {};

TEST_P(Query, AcceptsOrRefusesWithItsReason) {
    const query_case &c = GetParam();
    const serve::parse_result r = serve::parse_query(c.which, c.query);
    EXPECT_EQ(r.error, c.error);
    // Each query that is accepted holds exactly one selection, built from its parameters.
    if (r.ok()) {
        EXPECT_EQ(r.request.selections.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Query, testing::ValuesIn(QUERY_CASES),
                         [](const auto &i) { return std::string(i.param.name); });

// Networks and locations that are not given default to the single wildcard *. The channel bh%3F is
// decoded and then upper-cased to BH?. The two times sit 10 and 11 hours after midnight, which is
// 36000 and 39600 seconds.
TEST(Query, FillsTheSelectionAndDefaults) {
    const serve::parse_result r = serve::parse_query(
        service::DATASELECT, "sta=Q,R&cha=bh%3F&start=2014-08-19T10:00:00&end=2014-08-19T11:00:00");
    ASSERT_TRUE(r.ok()) << r.error;
    const serve::selection &s = r.request.selections[0];
    EXPECT_EQ(s.stations, (std::vector<std::string>{"Q", "R"}));
    EXPECT_EQ(s.channels, (std::vector<std::string>{"BH?"}));
    EXPECT_EQ(s.networks, (std::vector<std::string>{"*"}));
    EXPECT_EQ(s.locations, (std::vector<std::string>{"*"}));
    EXPECT_EQ(s.start, DAY_20140819 + 36000 * S);
    EXPECT_EQ(s.end, DAY_20140819 + 39600 * S);
}

// One row for parse_post: the expected error text, and the number of selections, which is checked
// only when the body is accepted.
struct post_case {
    const char *name;
    std::string body;
    const char *error;
    std::size_t selections;
};

// Option lines of the form key=value must all come before the selection lines, and blank lines may
// sit between them. Fields may be split by blanks or tabs, and lines may end in CRLF. Errors tied
// to a line end with " in line N", counting from 1. Selection keys such as starttime are refused
// as POST options. The nul row gives its length of 35, that is the 33 visible characters plus NUL
// and newline, so the body keeps the embedded NUL.
const post_case POST_CASES[] = {
    {"two_lines",
     "XX Q -- BHZ 2014-08-19T10:00:00 2014-08-19T11:00:00\n"
     "XX R 00 BH? 2014-08-19 2014-08-20\n",
     "", 2},
    {"options_first", "quality=D\nnodata=404\n\nXX Q -- BHZ 2014-08-19 2014-08-20\n", "", 1},
    {"crlf_and_tabs", "format=miniseed\r\nXX\tQ\t--\tBHZ\t2014-08-19\t2014-08-20\r\n", "", 1},
    {"option_after_selection", "XX Q -- BHZ 2014-08-19 2014-08-20\nquality=D\n",
     "parameter after the selections in line 2", 0},
    {"five_fields", "XX Q -- BHZ 2014-08-19\n",
     "a selection line is NET STA LOC CHA START END in line 1", 0},
    {"seven_fields", "XX Q -- BHZ 2014-08-19 2014-08-20 extra\n",
     "a selection line is NET STA LOC CHA START END in line 1", 0},
    {"bad_time", "XX Q -- BHZ 2014-08-19 yesterday\n", "bad time in endtime: yesterday in line 1",
     0},
    {"end_before_start", "XX Q -- BHZ 2014-08-20 2014-08-19\n",
     "endtime must be after starttime in line 1", 0},
    {"selection_key", "starttime=2014-08-19\nXX Q -- BHZ 2014-08-19 2014-08-20\n",
     "unknown parameter in a POST body: starttime", 0},
    {"unknown_key", "bogus=1\nXX Q -- BHZ 2014-08-19 2014-08-20\n",
     "unknown parameter in a POST body: bogus", 0},
    {"nothing", "quality=D\n", "no selection line in the POST body", 0},
    {"empty", "", "no selection line in the POST body", 0},
    {"nul", std::string("XX Q -- BHZ 2014-08-19 2014-08-20\0\n", 35), "NUL byte in line 1", 0},
    {"dot_dot", "XX ../.. -- BHZ 2014-08-19 2014-08-20\n",
     "bad code or wildcard in station: ../.. in line 1", 0},
};

class Post : public testing::TestWithParam<post_case> {};

TEST_P(Post, AcceptsOrRefusesWithItsReason) {
    const post_case &c = GetParam();
    const serve::parse_result r = serve::parse_post(service::DATASELECT, c.body);
    EXPECT_EQ(r.error, c.error);
    if (r.ok()) {
        EXPECT_EQ(r.request.selections.size(), c.selections);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Post, testing::ValuesIn(POST_CASES),
                         [](const auto &i) { return std::string(i.param.name); });

// MAX_SELECTIONS identical lines are accepted, and one more is refused. The expected message
// spells out 10000, so this test holds only while MAX_SELECTIONS is 10000.
TEST(Post, TakesTheLimitOfSelectionsAndNoMore) {
    std::string body;
    for (std::size_t k = 0; k < serve::MAX_SELECTIONS; ++k)
        body += "XX Q -- BHZ 2014-08-19 2014-08-20\n";
    const serve::parse_result full = serve::parse_post(service::DATASELECT, body);
    EXPECT_TRUE(full.ok()) << full.error;
    EXPECT_EQ(full.request.selections.size(), serve::MAX_SELECTIONS);
    body += "XX Q -- BHZ 2014-08-19 2014-08-20\n";
    EXPECT_EQ(serve::parse_post(service::DATASELECT, body).error,
              "more than 10000 selection lines");
}

// Options keep the text they were given, under their own key, and mergegaps is taken here because
// the service is the availability query. A location of -- is stored as the empty code, not as a
// wildcard.
TEST(Post, KeepsOptionsAndEmptyLocation) {
    const serve::parse_result r = serve::parse_post(
        service::AVAILABILITY_QUERY, "format=json\nmergegaps=2\nXX Q -- * 2014-08-19 2014-08-20\n");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.request.options.at("format"), "json");
    EXPECT_EQ(r.request.options.at("mergegaps"), "2");
    EXPECT_EQ(r.request.selections[0].locations, (std::vector<std::string>{""}));
}

} // namespace
