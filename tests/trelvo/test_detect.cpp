// Opening a data file with detect(): telling the text form from the binary form by the first
// 256 bytes of content, and the files it refuses.
#include "fixtures.h"
#include "stream.h"
#include "trelvo.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

namespace {

using fixture::packed;
using fixture::Packing;
using fixture::packing_name;
using fixture::PACKINGS;
using Trelvo::TRELVO;

// The stderr text the probe writes when the first line is not a header it knows; in FORMS it goes
// before whatever the chosen reader writes itself.
constexpr char INVALID_HEADER[] =
    "Invalid comment line\nCouldn't determine sampling frequency\ndefaulting to 18.0Hz\n";
// H128 is 80 characters long and carries the length marker 128; most generated files start with
// it. Padding it with padded() places the first end of line at an exact byte offset.
constexpr char H128[] =
    "!S128Tidserier sampfrek: 20.0 gain: 1 station: Q date: 2014-08-19 time: 10:00:00";
// H256 is the same header with the marker 256; the probe still takes the file as text, but warns
// "nonstandard length: 256".
constexpr char H256[] =
    "!S256Tidserier sampfrek: 20.0 gain: 1 station: Q date: 2014-08-19 time: 10:00:00";

// text, filled with blanks to size characters.
std::string padded(const std::string &text, std::size_t size) {
    std::string out = text;
    // resize also truncates a longer text. For example, padded(H128, 254) + "\n" puts the newline
    // at offset 254, which is the 255th byte, so the next byte is the 256th.
    out.resize(size, ' ');
    return out;
}

// Forty short data lines of four numbers.
std::string data_lines(const char *eol) {
    std::string out;
    // With "\n" this makes 320 bytes and with "\r\n" 360, so any file built as a header plus these
    // lines is longer than the 256 bytes the probe needs.
    for (int i = 0; i < 40; ++i)
        out += std::string("1 2 3 4") + eol;
    return out;
}

// Two records of 128 samples, each written as three channel blocks with the final flag set. The
// early-break test counts each such record as 780 bytes.
std::string binary_records() {
    std::string out;
    for (int i = 0; i < 2; ++i) {
        const fixture::Record r = fixture::make_record(128, i + 1, 0, 6 * i);
        for (std::size_t c = 0; c < 3; ++c)
            out += fixture::binary_block(r, c, 128, true);
    }
    return out;
}

Trelvo::TRELVO_arguments quiet_arguments() {
    // m_quiet suppresses the "File: ... Type:" line that the four-argument form prints, so in
    // these tests stderr holds only probe and reader messages.
    Trelvo::TRELVO_arguments a;
    a.m_concat = false;
    a.m_filetype = TRELVO::FT_NEW;
    a.m_quiet = true;
    return a;
}

std::unique_ptr<TRELVO> open(const std::string &path) {
    Trelvo::TRELVO_arguments a = quiet_arguments();
    // detect returns a raw pointer, and the unique_ptr takes ownership so each test frees the
    // reader.
    return std::unique_ptr<TRELVO>(Trelvo::detect(path.c_str(), &a));
}

// ---------------------------------------------------------------------------------------
// The choice of form

struct FormCase {
    const char *name;
    // A plain function pointer, so each case's captureless lambda converts to it and the table can
    // be a constant array.
    std::string (*content)();
    bool binary;
    const char *probe_err; // what the look at the first bytes writes, before the reader's own
};

// Each case runs once for every packing in PACKINGS, so the expected form must not depend on how
// the bytes are packed. In "end_of_line_at_248_numbers_fit" the newline is at offset 248 and "1 2
// 3 4" fills offsets 249 to 255, so three numbers already end in a blank inside the probe. Compare
// "end_of_line_at_250_third_number_cut" below.
const FormCase FORMS[] = {
    {"form3_header_then_numbers", [] { return std::string(H128) + "\n" + data_lines("\n"); }, false,
     ""},
    {"form3_header_then_numbers_crlf",
     [] { return std::string(H128) + "\r\n" + data_lines("\r\n"); }, false, ""},
    {"form1_header", [] { return "!Tidserier 18.0 1\n" + data_lines("\n"); }, false, ""},
    {"form2_header", [] { return "!Tidserier  sampfrek: 18.0 gain: 1\n" + data_lines("\n"); },
     false, ""},
    {"unixtime_header", [] { return fixture::header_line('U', 512) + "\n" + data_lines("\n"); },
     false, ""},
    {"length_marker_alone", [] { return "!S512\n" + data_lines("\n"); }, false, INVALID_HEADER},
    {"length_marker_run_alone", [] { return "!!su128\n" + data_lines("\n"); }, false,
     INVALID_HEADER},
    {"nonstandard_length", [] { return std::string(H256) + "\n" + data_lines("\n"); }, false,
     "WARNING: nonstandard length: 256\n"},
    {"carriage_return_ends_the_first_line",
     [] { return std::string(H128) + "\r" + data_lines("\r\n"); }, false, ""},
    {"end_of_line_at_248_numbers_fit", [] { return padded(H128, 248) + "\n" + data_lines("\r\n"); },
     false, ""},
    {"binary_records", [] { return std::string(H128) + "\r" + binary_records(); }, true, ""},
    {"carriage_return_the_only_end_of_line",
     [] { return std::string(H128) + "\r" + std::string(300, 'x'); }, true, ""},
    // Comment and blank lines before the first data line, as the text reader passes them over.
    {"comment_second_line", [] { return std::string(H128) + "\r\n!more\r\n" + data_lines("\r\n"); },
     false, ""},
    {"letter_second_line",
     [] { return std::string(H128) + "\r\nRemark 1 2 3\r\n" + data_lines("\r\n"); }, false, ""},
    {"blank_lines_then_comment",
     [] { return std::string(H128) + "\n\n \t\n!station moved\n" + data_lines("\n"); }, false, ""},
    {"byte_order_mark", [] { return "\xEF\xBB\xBF" + std::string(H128) + "\n" + data_lines("\n"); },
     false, ""},
    {"byte_order_mark_and_comment",
     [] { return "\xEF\xBB\xBF" + std::string(H128) + "\r\n!c\r\n" + data_lines("\r\n"); }, false,
     ""},
    // Past the comment lines nothing but words: not text.
    {"comment_lines_only",
     [] {
         // An 80-byte header and a newline, then a comment line of 40 '!' bytes and then "abc".
         // The 300 'x' bytes run past byte 256, so the probe finds no line of numbers.
         return std::string(H128) + "\n" + std::string(40, '!') + "\nabc\n" +
                std::string(300, 'x') + "\r" + binary_records();
     },
     true, ""},
    // The binary form's header ends with a carriage return alone: nothing after it is a line.
    {"binary_header_then_comment_like_bytes",
     [] { return std::string(H128) + "\r!x\n1 2 3\n" + binary_records(); }, true, ""},
    // The comment lines push the first data line past the probe.
    {"data_line_beyond_the_probe",
     [] {
         // The comment line starts at offset 81 and runs through its 250 'c' bytes to offset 331,
         // far past the 256-byte probe, so the numbers after it are never seen.
         return std::string(H128) + "\n!" + std::string(250, 'c') + "\n" + data_lines("\n") + "\r" +
                binary_records();
     },
     true, ""},
    {"two_numbers_then_text",
     [] { return std::string(H128) + "\r\n1 2 x\r\n" + data_lines("\r\n"); }, true, ""},
    {"unknown_first_line_then_numbers", [] { return "#not a header\r\n" + data_lines("\r\n"); },
     true, INVALID_HEADER},
    {"unknown_marker_letter", [] { return "!Q512\r\n" + data_lines("\r\n"); }, true,
     INVALID_HEADER},
    {"empty_first_line", [] { return "\n" + data_lines("\n"); }, true, INVALID_HEADER},
    // The byte after the end of line is the 256th and is not looked at.
    {"end_of_line_at_254", [] { return padded(H128, 254) + "\n" + data_lines("\r\n"); }, true, ""},
    {"end_of_line_at_254_file_of_256_bytes", [] { return padded(H128, 254) + "\r\n"; }, true, ""},
    // "1 2 3" would end at the 256th byte.
    {"end_of_line_at_250_third_number_cut",
     [] { return padded(H128, 250) + "\n1 2 3\r\n" + data_lines("\r\n"); }, true, ""},
};

class DetectForm : public testing::TestWithParam<std::tuple<FormCase, Packing>> {};

// The file is written in the packing under test, the expected reader is built directly, and then
// detect is called; both stderr captures are compared.
TEST_P(DetectForm, ChoosesTheReader) {
    const FormCase &c = std::get<0>(GetParam());
    fixture::TempDir dir;
    const std::string path = dir.path("data");
    fixture::write_file(path, packed(c.content(), std::get<1>(GetParam())));

    // What constructing the expected reader directly writes, to tell the probe's messages apart.
    Trelvo::TRELVO_arguments a = quiet_arguments();
    // The direct reader lives only inside the if block, so anything its destructor writes is
    // captured as well and becomes part of reader_err.
    testing::internal::CaptureStderr();
    if (c.binary) {
        Trelvo::BinaryTRELVO direct(path.c_str(), &a);
    } else {
        Trelvo::AsciiTRELVO direct(path.c_str(), &a);
    }
    const std::string reader_err = testing::internal::GetCapturedStderr();

    testing::internal::CaptureStderr();
    const std::unique_ptr<TRELVO> r = open(path);
    // Equality, not a search: the probe may add exactly probe_err and nothing more before the
    // reader's own messages.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.probe_err + reader_err);
    EXPECT_EQ(r->is_binary(), c.binary);
    EXPECT_STREQ(r->type(), c.binary ? "binary" : "text");
    EXPECT_EQ(r->get_fname(), path);
}

// Test names join the case name and the packing name with an underscore. googletest allows only
// letters, digits and underscores here, so the case names use only those.
INSTANTIATE_TEST_SUITE_P(Forms, DetectForm,
                         testing::Combine(testing::ValuesIn(FORMS), testing::ValuesIn(PACKINGS)),
                         [](const testing::TestParamInfo<DetectForm::ParamType> &p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    packing_name(std::get<1>(p.param));
                         });

// The chosen reader reads the file from its first byte, header line included.
TEST(Detect, ReaderStartsAtTheFirstByte) {
    fixture::TempDir dir;
    const std::string path = dir.path("data");
    const fixture::Record rec = fixture::make_record(128, 4, 0, 30);
    std::string text = std::string(H128) + "\n";
    for (std::size_t c = 0; c < 3; ++c)
        text += fixture::text_line(rec, c, 128, true);
    fixture::write_file(path, text);

    // A reader that began after the header would not have H128 as firstline, and its first record
    // would not line up with the samples of rec.
    const std::unique_ptr<TRELVO> r = open(path);
    EXPECT_EQ(r->firstline, H128);
    // ASSERT stops the test before time and current are indexed when no record was read; getdata
    // returns 0 for a record and -1 after the last one.
    ASSERT_EQ(r->getdata(), 0);
    EXPECT_EQ(r->time[1], 30);
    EXPECT_EQ(r->current[2][127], rec.samples[2][127]);
    EXPECT_EQ(r->getdata(), -1);
}

// ---------------------------------------------------------------------------------------
// Files it refuses

enum class Refusal { SHORT, NO_END_OF_LINE };

struct RefusalCase {
    const char *name;
    std::string (*content)();
    Refusal refusal;
};

// A text file and a binary file each cut to 255 bytes must both be refused as short, whatever
// their content. "no_end_of_line" is 400 bytes with no newline at all. "end_of_line_at_255" puts
// the newline at offset 255, the 256th byte, one past the allowed first 255.
const RefusalCase REFUSALS[] = {
    {"empty", [] { return std::string(); }, Refusal::SHORT},
    {"text_of_255_bytes",
     [] { return (std::string(H128) + "\n" + data_lines("\n")).substr(0, 255); }, Refusal::SHORT},
    {"binary_of_255_bytes",
     [] { return (std::string(H128) + "\r" + binary_records()).substr(0, 255); }, Refusal::SHORT},
    {"no_end_of_line", [] { return std::string(400, 'x'); }, Refusal::NO_END_OF_LINE},
    {"end_of_line_at_255", [] { return padded(H128, 255) + "\n" + data_lines("\n"); },
     Refusal::NO_END_OF_LINE},
};

class DetectRefusal : public testing::TestWithParam<std::tuple<RefusalCase, Packing>> {};

TEST_P(DetectRefusal, EndsTheProcess) {
    const RefusalCase &c = std::get<0>(GetParam());
    fixture::TempDir dir;
    const std::string path = dir.path("data");
    fixture::write_file(path, packed(c.content(), std::get<1>(GetParam())));
    const std::string message = c.refusal == Refusal::SHORT
                                    ? ": shorter than 256 bytes\n"
                                    : ": no end of line in the first 255 bytes\n";
    // EXPECT_EXIT runs open in a child process. The child must exit with status 1, and
    // fixture::exact requires that its stderr hold only the expected message.
    EXPECT_EXIT(open(path), testing::ExitedWithCode(1), fixture::exact("Error: " + path + message));
}

INSTANTIATE_TEST_SUITE_P(Refusals, DetectRefusal,
                         testing::Combine(testing::ValuesIn(REFUSALS), testing::ValuesIn(PACKINGS)),
                         [](const testing::TestParamInfo<DetectRefusal::ParamType> &p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    packing_name(std::get<1>(p.param));
                         });

TEST(Detect, MissingFileEndsTheProcess) {
    fixture::TempDir dir;
    const std::string path = dir.path("missing");
    // The expected text begins with the failure reported by gzopen, so even a plain file is opened
    // through that call.
    EXPECT_EXIT(open(path), testing::ExitedWithCode(1),
                fixture::exact("gzopen:No such file or directory\nCan't open " + path + "\n"));
}

// A gzip stream that breaks before 256 bytes of content is damage like any other break: the
// reader is made, delivers what came before the fault and says why it ended.
struct EarlyBreakCase {
    const char *name;
    // Zero means the stream holds the header and 100 filler bytes instead of records.
    std::size_t records; // whole binary records of 128 samples in the stream
    void (*spoil)(std::string &gz);
    const char *reason;
};

// Test names and failure messages show the case by its name.
void PrintTo(const EarlyBreakCase &c, std::ostream *os) { *os << c.name; }

const EarlyBreakCase EARLY_BREAKS[] = {
    {"cut_before_256_bytes", 0, [](std::string &gz) { gz.resize(gz.size() - 8); },
     "unexpected end of file"},
    {"bad_checksum_small_file", 3,
     [](std::string &gz) { gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 0x55); },
     "incorrect data check"},
    {"garbled_first_block", 3, [](std::string &gz) { gz[10] = static_cast<char>(0xFF); },
     "invalid block type"},
};

class DetectEarlyBreak : public testing::TestWithParam<EarlyBreakCase> {};

TEST_P(DetectEarlyBreak, IsDamageNotTheEnd) {
    const EarlyBreakCase &c = GetParam();
    fixture::TempDir dir;
    const std::string path = dir.path("data.gz");
    std::vector<fixture::Record> rs;
    std::string bytes = std::string(H128) + "\r";
    for (std::size_t i = 0; i < c.records; ++i) {
        // Each record gets its index, so the delivered records can be matched one by one against
        // rs.
        rs.push_back(fixture::make_record(128, static_cast<int>(i), 0, static_cast<int>(i)));
        for (std::size_t k = 0; k < 3; ++k)
            bytes += fixture::binary_block(rs.back(), k, 128, true);
    }
    if (c.records == 0)
        bytes += std::string(100, 'a');
    std::string gz = fixture::gzip_bytes(bytes);
    c.spoil(gz);
    fixture::write_file(path, gz);
    // What a stream inflater hands out before the fault, in whole records.
    const std::size_t content = fixture::recoverable(gz);
    // Subtract the 81 bytes of header and carriage return, then count whole 780-byte records. For
    // example, 1700 recoverable bytes give (1700 - 81) / 780 = 2. Anything up to 81 bytes gives 0.
    const std::size_t whole =
        content > std::strlen(H128) + 1 ? (content - std::strlen(H128) - 1) / 780 : 0;

    testing::internal::CaptureStderr();
    const std::unique_ptr<TRELVO> r = open(path);
    const std::string opening = testing::internal::GetCapturedStderr();
    // drain reads the reader to its end; its stderr is added to what detect wrote, because the
    // fault may be reported at either stage.
    const fixture::Stream s = fixture::drain(*r);
    const std::string err = opening + s.err;
    EXPECT_TRUE(fixture::same_records(
        s.records,
        std::vector<fixture::Record>(rs.begin(), rs.begin() + static_cast<long>(whole))));
    // A search rather than an equality check, since other messages may come before or after the
    // damage report; on failure the whole text is printed.
    EXPECT_NE(err.find("Error: " + path + ": " + c.reason + "\n"), std::string::npos) << err;
    EXPECT_TRUE(r->ended_on_damage());
}

INSTANTIATE_TEST_SUITE_P(Cases, DetectEarlyBreak, testing::ValuesIn(EARLY_BREAKS),
                         [](const testing::TestParamInfo<EarlyBreakCase> &p) {
                             return std::string(p.param.name);
                         });

// Files of other formats are named, not read as headerless data.
struct ForeignCase {
    const char *name;
    std::string content;
    const char *message; // after "Error: <path>: "
};

// Test names and failure messages show the case by its name.
void PrintTo(const ForeignCase &c, std::ostream *os) { *os << c.name; }

// The xz literal is split so that the hex escape stops after \xFD. The length 6 takes one byte
// beyond the five written characters: the literal's terminating NUL.
const ForeignCase FOREIGN[] = {
    {"xz",
     std::string("\xFD"
                 "7zXZ",
                 6),
     "xz-compressed data; decompress it first"},
    {"bzip2", "BZh91AY&SY", "bzip2-compressed data; decompress it first"},
    {"zstd", "\x28\xB5\x2F\xFD", "zstd-compressed data; decompress it first"},
    {"zip", "PK\x03\x04", "zip archive; decompress it first"},
    {"png", "\x89PNG\r\n\x1A\n", "PNG image, not a data file"},
    {"pdf", "%PDF-1.7\n", "PDF document, not a data file"},
};

class DetectForeign : public testing::TestWithParam<std::tuple<ForeignCase, Packing>> {};

TEST_P(DetectForeign, NamesTheFormat) {
    const ForeignCase &c = std::get<0>(GetParam());
    fixture::TempDir dir;
    const std::string path = dir.path("data.dat");
    std::string bytes = c.content;
    // Filling to 1000 bytes keeps the file above 256 bytes, so it is the format signature, not the
    // short-file refusal, that ends the process.
    bytes.resize(1000, '\x01');
    fixture::write_file(path, packed(bytes, std::get<1>(GetParam())));
    EXPECT_EXIT(open(path), testing::ExitedWithCode(1),
                fixture::exact("Error: " + path + ": " + c.message + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Formats, DetectForeign,
                         testing::Combine(testing::ValuesIn(FOREIGN), testing::ValuesIn(PACKINGS)),
                         [](const testing::TestParamInfo<DetectForeign::ParamType> &p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    packing_name(std::get<1>(p.param));
                         });

// ---------------------------------------------------------------------------------------
// The four-argument form

struct AnnouncedCase {
    const char *name;
    std::string (*content)();
    const char *form;
};

const AnnouncedCase ANNOUNCED[] = {
    {"binary", [] { return std::string(H128) + "\r" + binary_records(); }, "binary"},
    {"text", [] { return std::string(H128) + "\n" + data_lines("\n"); }, "text"},
};

class DetectAnnounced : public testing::TestWithParam<AnnouncedCase> {};

TEST_P(DetectAnnounced, NamesTheFileAndItsForm) {
    fixture::TempDir dir;
    const std::string path = dir.path("data");
    fixture::write_file(path, GetParam().content());
    testing::internal::CaptureStderr();
    // The four-argument form takes the path, look-ahead, the file type and the path-parsing flag.
    // It prints no quiet setting, so it writes "File: <path> Type:<form>" with no space after the
    // colon.
    const std::unique_ptr<TRELVO> r(Trelvo::detect(path.c_str(), false, TRELVO::FT_NEW, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "File: " + path + " Type:" + GetParam().form + "\n");
    EXPECT_STREQ(r->type(), GetParam().form);
}

INSTANTIATE_TEST_SUITE_P(Forms, DetectAnnounced, testing::ValuesIn(ANNOUNCED),
                         [](const testing::TestParamInfo<AnnouncedCase> &p) {
                             return std::string(p.param.name);
                         });

// Two records without time words that follow each other: look-ahead joins them.
TEST(Detect, FourArgumentFormPassesLookAheadAndType) {
    // The blocks are written with the final flag off, so these records carry no time words; with
    // look-ahead on, the reader joins the second record onto the first.
    fixture::TempDir dir;
    const std::string path = dir.path("data");
    const fixture::Record r1 = fixture::make_record(128, 1);
    const fixture::Record r2 = fixture::make_record(128, 2);
    std::string bytes = std::string(H128) + "\r";
    for (const fixture::Record *r : {&r1, &r2})
        for (std::size_t c = 0; c < 3; ++c)
            bytes += fixture::binary_block(*r, c, 128, false);
    fixture::write_file(path, bytes);

    testing::internal::CaptureStderr();
    // FT_OLD must reach the reader, which is checked by is_newfile being false.
    const std::unique_ptr<TRELVO> r(Trelvo::detect(path.c_str(), true, TRELVO::FT_OLD, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File: " + path + " Type:binary\n");
    EXPECT_FALSE(r->is_newfile());
    ASSERT_EQ(r->getdata(), 0);
    EXPECT_TRUE(r->extended_data());
    EXPECT_EQ(r->current[1][0], r1.samples[1][0]);
    // Index 128 is the first slot past the first record's 128 samples, so it holds the start of r2
    // only if the two records were joined.
    EXPECT_EQ(r->current[1][128], r2.samples[1][0]);
}

TEST(Detect, FourArgumentFormPassesThePathRule) {
    fixture::TempDir dir;
    const std::string path = dir.path("data");
    fixture::write_file(path, std::string(H128) + "\r" + binary_records());
    // The path flag is true and the file name "data" holds no date or time, so the process ends
    // with status 1 and the message naming the path.
    EXPECT_EXIT(Trelvo::detect(path.c_str(), false, TRELVO::FT_NEW, true),
                testing::ExitedWithCode(1),
                fixture::exact("Can't parse date & time from path (" + path +
                               ") & fail_parse_path == 1\n"));
}

} // namespace
