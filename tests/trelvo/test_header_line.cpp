// Header-line recognition: the three recognizers, the length marker and the probe decision.
#include "trelvo_internal.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace {

using Trelvo::classify_probe;
using Trelvo::marker_length;
using Trelvo::PROBE_BINARY;
using Trelvo::PROBE_NO_EOL;
using Trelvo::probe_result;
using Trelvo::PROBE_TEXT;
using Trelvo::recognize_comment;

// The fields start at the values a case expects when a recognizer leaves them untouched. arg is
// declared last so that every field it is built from is already initialized when it is
// constructed.
struct Scratch {
    double frequency = -1.0;
    int gain = -1;
    char station = 'P'; // a reader holds the path's letter here
    char c = 0;
    int len = 0;
    bool unixtime = false;
    std::vector<char> date = std::vector<char>(256, '\0');
    std::vector<char> time = std::vector<char>(256, '\0');
    Trelvo::arguments arg{frequency, gain, station, c, len, unixtime, date, time};
};

// Expected results of recognize_comment for one line; a null date means the date must be the 300
// 'd's cut to 255 characters.
struct HeaderCase {
    const char *name;
    std::string text;
    bool accepted;
    double frequency;
    int gain;
    char station;
    const char *date;
    const char *time;
    bool unixtime;
    const char *warning;
};

const std::string form3 = fixture::header_line();
// Replaces form3's first five characters, the '!' and its four-character marker, with '!' and the
// given marker.
std::string form3_with(const std::string &marker) { return "!" + marker + form3.substr(5); }

// The table shows that here a lower-case marker letter makes the line rejected, although
// marker_length reads it, and that a letter other than S or U warns and rejects. A line that stops
// early leaves the later fields at their starting values.
const HeaderCase header_cases[] = {
    {"form3", form3, true, 20.0, 1, 'Q', "2014-08-19", "10:00:00", false, ""},
    {"form3_unix_128", form3_with("U128"), true, 20.0, 1, 'Q', "2014-08-19", "10:00:00", true, ""},
    {"form3_length_256_warns", form3_with("S256"), true, 20.0, 1, 'Q', "2014-08-19", "10:00:00",
     false, "WARNING: nonstandard length: 256\n"},
    {"form3_lower_case_letter_rejected", form3_with("s512"), false, 20.0, 1, 'Q', "2014-08-19",
     "10:00:00", false, ""},
    {"form3_other_letter_warns_and_rejects", form3_with("X100"), false, 20.0, 1, 'Q', "2014-08-19",
     "10:00:00", false, "WARNING: nonstandard length: 100\n"},
    {"form3_words_after_time", form3 + " more words", true, 20.0, 1, 'Q', "2014-08-19", "10:00:00",
     false, ""},
    {"form3_stops_after_frequency", "!S512Tidserier sampfrek: 20.0", true, 20.0, -1, 'P', "", "",
     false, ""},
    {"marker_only", "!S512", false, -1.0, -1, 'P', "", "", false, ""},
    {"form1", "!Tidserier 18 1", true, 18.0, 1, 'P', "", "", false, ""},
    {"form1_without_gain", "!Tidserier 20", true, 20.0, -1, 'P', "", "", false, ""},
    {"form2", "!Tidserier  sampfrek: 20.0 gain: 2", true, 20.0, 2, 'P', "", "", false, ""},
    {"form2_one_blank", "!Tidserier sampfrek: 20.0 gain: 2", true, 20.0, 2, 'P', "", "", false, ""},
    {"form2_tab", "!Tidserier\tsampfrek: 20.0 gain: 2", true, 20.0, 2, 'P', "", "", false, ""},
    {"keyword_alone", "!Tidserier", false, -1.0, -1, 'P', "", "", false, ""},
    {"empty", "", false, -1.0, -1, 'P', "", "", false, ""},
    {"long_date_cut_and_time_lost",
     "!S512Tidserier sampfrek: 20.0 gain: 1 station: Q date: " + std::string(300, 'd') +
         " time: 10:00:00",
     true, 20.0, 1, 'Q', nullptr, "", false, ""},
};

class HeaderLine : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderLine, RecognizersDeliverTheFields) {
    const HeaderCase &hc = GetParam();
    Scratch s;
    testing::internal::CaptureStderr();
    // Warnings go to stderr, so it is captured around this call alone.
    const bool accepted = recognize_comment(hc.text.c_str(), s.arg);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), hc.warning);
    EXPECT_EQ(accepted, hc.accepted);
    EXPECT_DOUBLE_EQ(s.frequency, hc.frequency);
    EXPECT_EQ(s.gain, hc.gain);
    EXPECT_EQ(s.station, hc.station);
    // A null expected date stands for the cut-off case: the 256-byte buffer keeps 255 characters
    // and its terminating zero.
    if (hc.date != nullptr)
        EXPECT_STREQ(s.date.data(), hc.date);
    else
        EXPECT_EQ(std::string(s.date.data()), std::string(255, 'd'));
    EXPECT_STREQ(s.time.data(), hc.time);
    EXPECT_EQ(s.unixtime, hc.unixtime);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderLine, testing::ValuesIn(header_cases),
                         [](const testing::TestParamInfo<HeaderCase> &i) { return i.param.name; });

// Each sample line is given a fresh Scratch and must be accepted by exactly one of the three
// recognizers; an overlap or a gap shows up as a count other than 1.
TEST(HeaderLine, FormsExcludeOneAnother) {
    const std::string lines[] = {form3, "!Tidserier 18 1", "!Tidserier  sampfrek: 20.0 gain: 2"};
    for (const std::string &line : lines) {
        int accepting = 0;
        Scratch s;
        accepting += Trelvo::valid_comment_type1(line.c_str(), s.arg);
        accepting += Trelvo::valid_comment_type2(line.c_str(), s.arg);
        accepting += Trelvo::valid_comment_type3(line.c_str(), s.arg);
        EXPECT_EQ(accepting, 1) << line;
    }
}

struct MarkerCase {
    const char *name;
    const char *text;
    std::size_t length; // 0: no valid marker
};

// In this table 512 and 128 give a length and 256 gives 0; a run of several marker characters
// before the number, as in "!!uS128x", still yields the number.
const MarkerCase marker_cases[] = {
    {"s512", "!S512Tidserier", 512},
    {"u128", "!U128", 128},
    {"lower_s", "!s512", 512},
    {"run_of_set", "!!uS128x", 128},
    {"other_number", "!S256", 0},
    {"no_run", "!512", 0},
    {"form1_has_none", "!Tidserier 18 1", 0},
    {"bang_alone", "!", 0},
    {"bang_s", "!S", 0},
    {"old_type", "T512", 0},
    {"empty", "", 0},
};

class LengthMarker : public testing::TestWithParam<MarkerCase> {};

TEST_P(LengthMarker, GivesTheRecordLength) {
    EXPECT_EQ(marker_length(GetParam().text), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(Cases, LengthMarker, testing::ValuesIn(marker_cases),
                         [](const testing::TestParamInfo<MarkerCase> &i) { return i.param.name; });

// The 256-byte decision on buffers made here, without files.
struct ProbeCase {
    const char *name;
    std::string content;
    probe_result expected;
    const char *messages;
};

// Pads with '7' up to the 256 bytes classify_probe reads, so that the padding is never an end of
// line or a zero byte.
std::string padded(std::string s) {
    s.resize(256, '7');
    return s;
}

// Written by the decision whenever the first line is not a recognized header, even in cases the
// decision then reads as text.
const char *const invalid = "Invalid comment line\nCouldn't determine sampling frequency\n"
                            "defaulting to 18.0Hz\n";

// eol_at_index_254 puts its line feed at index 254 with only index 255 after it, and
// eol_only_at_index_255 has its line feed only at the last index; the expected results show the
// last byte is never read as content, so the first case is binary and the second has no end of
// line.
const ProbeCase probe_cases[] = {
    {"text_after_header", padded(form3 + "\r\n1 2 3 4\n"), PROBE_TEXT, ""},
    {"binary_after_cr", padded(form3 + "\r\x01\x02\x03"), PROBE_BINARY, ""},
    {"second_line_comment", padded(form3 + "\n!second\n1 2 3\n"), PROBE_TEXT, ""},
    {"second_line_letter", padded(form3 + "\nabc 1 2 3\n"), PROBE_BINARY, ""},
    {"only_two_numbers", padded(form3 + "\n1 2\nx"), PROBE_BINARY, ""},
    {"invalid_first_line", padded("#not a header\n1 2 3\n"), PROBE_BINARY, invalid},
    {"marker_alone_is_valid", padded("!S512\n1 2 3\n"), PROBE_TEXT, invalid},
    {"starts_with_line_feed", padded("\n1 2 3\n"), PROBE_BINARY, invalid},
    {"old_type_text", padded("T old type\n1 2 3\n"), PROBE_TEXT, invalid},
    {"old_type_binary", padded("T old type\r\x01\x02\x03"), PROBE_BINARY, invalid},
    {"eol_at_index_254", std::string(1, '!') + "Tidserier 18 1" + std::string(239, ' ') + "\n1",
     PROBE_BINARY, ""},
    {"no_eol", std::string(256, 'x'), PROBE_NO_EOL, ""},
    {"eol_only_at_index_255", std::string(255, 'x') + "\n", PROBE_NO_EOL, ""},
};

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, DecidesTheForm) {
    const ProbeCase &pc = GetParam();
    ASSERT_EQ(pc.content.size(), 256u);
    // Copied into a mutable buffer because classify_probe takes a char* and may write into it.
    std::vector<char> buf(pc.content.begin(), pc.content.end());
    testing::internal::CaptureStderr();
    EXPECT_EQ(classify_probe(buf.data()), pc.expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), pc.messages);
}

INSTANTIATE_TEST_SUITE_P(Cases, Probe, testing::ValuesIn(probe_cases),
                         [](const testing::TestParamInfo<ProbeCase> &i) { return i.param.name; });

// Goes through all 256 byte values, so any byte other than CR or LF that is counted as an end of
// line fails here.
TEST(EndOfLine, OnlyCarriageReturnAndLineFeed) {
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(Trelvo::is_eol(static_cast<char>(c)), c == '\r' || c == '\n') << c;
}

} // namespace
