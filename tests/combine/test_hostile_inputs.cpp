// combine_trelvo on hostile inputs from the field: every row puts one bad input between two
// good ones and states the exit status, that standard error names the bad file, and exactly
// which records reached the output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <zlib.h>

#include "fixtures.h"
#include "run_tool.h"
#include "stream.h"

namespace {

using fixture::FileLayout;
using fixture::Form;
using fixture::Record;

const std::string tool = COMBINE_TRELVO;
// Every file built here shares this header, and the expected output starts with it followed by a
// carriage return.
const std::string header = fixture::header_line();

// Record i gets seed seed+i and i as its last argument, so rows that use different seeds build
// different records while that argument runs 0 to n-1 in each.
std::vector<Record> records(int n, int seed) {
    std::vector<Record> out;
    for (int i = 0; i < n; ++i)
        out.push_back(fixture::make_record(512, seed + i, 10, i));
    return out;
}

// Builds the complete bytes of a data file of the given form, with the shared header and the
// records in order.
std::string file_of(Form form, const std::vector<Record> &rs) {
    FileLayout layout;
    layout.form = form;
    layout.header = header;
    layout.records = rs;
    return fixture::file_bytes(layout);
}

// What one row puts on the command line, and what it expects of it.
struct Bad {
    std::string path;
    // Listed in input order; the first test expects them in the output between the first good
    // record and the last one.
    std::vector<Record> delivered; // records of the bad input that must reach the output
    // Only a proper prefix of delivered reaches the output: what zlib hands out before it
    // detects corruption depends on its buffering.
    bool prefix_only = false;
    // When set, the first test expects the last good file never to be announced and its record to
    // be missing from the output.
    bool fatal = false; // the run ends at this input
    // Rows that should succeed set this to 0; trelvo_info and trelvo_plot must give the same
    // status, or 1 when the row is fatal.
    int status = 1;
    // When empty, the second test checks no message, and the first test's search for it always
    // succeeds.
    std::string message; // a line standard error must hold (besides naming the file)
};

struct HostileCase {
    const char *name;
    // Called once by each test with that test's own directory, so every test gets fresh files, and
    // in the pipe rows a fresh writer thread.
    std::function<Bad(const fixture::TempDir &)> make;
};

// The returned Bad keeps its defaults: not fatal, status 1, nothing delivered, no message; rows
// override what they need.
Bad plain_file(const fixture::TempDir &dir, const std::string &name, const std::string &bytes) {
    Bad bad;
    bad.path = dir.path(name);
    fixture::write_file(bad.path, bytes);
    return bad;
}

// The line is "10 0" and then the 512 values i%100, padded with spaces to width bytes. The newline
// comes after that, so a line is width+1 bytes long.
std::string text_record_line(std::size_t width) {
    std::string line = "10 0";
    for (int i = 0; i < 512; ++i)
        line += " " + std::to_string(i % 100);
    line.resize(width, ' ');
    return line + "\n";
}

// Test names and failure messages show the case by its name.
void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

const HostileCase hostile_cases[] = {
    {"empty_file",
     [](const fixture::TempDir &d) {
         Bad b = plain_file(d, "empty.dat", "");
         b.fatal = true;
         b.message = "Error: " + b.path + ": shorter than 256 bytes\n";
         return b;
     }},
    {"bytes_255",
     [](const fixture::TempDir &d) {
         // 255 bytes, one fewer than the 256 the message names.
         Bad b = plain_file(d, "short.dat", file_of(Form::BINARY, records(1, 1)).substr(0, 255));
         b.fatal = true;
         b.message = "Error: " + b.path + ": shorter than 256 bytes\n";
         return b;
     }},
    {"header_without_terminator",
     [](const fixture::TempDir &d) {
         // With 300 bytes after the header the file passes the 256-byte check. The next row
         // differs only in having 200000 bytes, which gives the length message instead.
         Bad b = plain_file(d, "noterm.dat", header + "\n" + std::string(300, 'x'));
         b.fatal = true;
         b.message = "Error: " + b.path + ": ends inside the header line\n";
         return b;
     }},
    {"header_without_carriage_return_in_large_file",
     [](const fixture::TempDir &d) {
         Bad b = plain_file(d, "huge_header.dat", header + "\n" + std::string(200000, 'x'));
         b.fatal = true;
         b.message = "Error: " + b.path + ": header line longer than 51198 bytes\n";
         return b;
     }},
    {"truncated_gzip",
     [](const fixture::TempDir &d) {
         const auto rs = records(6, 30);
         const std::string gz = fixture::gzip_bytes(file_of(Form::BINARY, rs));
         // Cutting at two thirds of the compressed size leaves a stream that ends with no trailer.
         const std::string cut = gz.substr(0, gz.size() * 2 / 3);
         Bad b = plain_file(d, "cut.dat.gz", cut);
         // Counts the whole records in what the cut stream still inflates to, after the header and
         // one more byte, at 3084 bytes each. For example, header.size()+1+10000 bytes gives
         // 10000/3084 = 3 records.
         const std::size_t whole = (fixture::recoverable(cut) - header.size() - 1) / 3084;
         b.delivered.assign(rs.begin(), rs.begin() + static_cast<long>(whole));
         b.message = "Error: " + b.path + ": unexpected end of file\n";
         return b;
     }},
    {"truncated_gzip_on_a_record_boundary",
     [](const fixture::TempDir &d) {
         // The last member holds the last record: cutting it off leaves whole records only.
         const auto rs = records(3, 40);
         const std::string whole = fixture::gzip_bytes(file_of(Form::BINARY, {rs[0], rs[1]}));
         // The third record goes in a second gzip member, and only its first 10 bytes are kept.
         // The first member is intact, so both of its records must come through.
         const std::string last = fixture::gzip_bytes(fixture::binary_block(rs[2], 0, 512, true));
         Bad b = plain_file(d, "cut_boundary.dat.gz", whole + last.substr(0, 10));
         b.delivered = {rs[0], rs[1]};
         b.message = "Error: " + b.path + ": unexpected end of file\n";
         return b;
     }},
    {"small_gzip_with_bad_checksum",
     [](const fixture::TempDir &d) {
         // The whole small stream is inflated before its checksum is found wrong: every record
         // in it is kept, and the fault is damage like in a large file.
         const auto rs = records(2, 50);
         std::string gz = fixture::gzip_bytes(file_of(Form::TEXT, rs));
         // The gzip trailer is the CRC-32 followed by the 4-byte length, so this byte is the first
         // byte of the checksum. Flipping its bits leaves the deflate data intact.
         gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 0x55);
         Bad b = plain_file(d, "badcrc.dat.gz", gz);
         b.delivered = rs;
         b.message = "Error: " + b.path + ": incorrect data check\n";
         return b;
     }},
    {"large_gzip_with_bad_checksum",
     [](const fixture::TempDir &d) {
         // 150 records make a large stream; the same corrupted checksum must still let every
         // record through.
         const auto rs = records(150, 55);
         std::string gz = fixture::gzip_bytes(file_of(Form::BINARY, rs));
         gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 0x55);
         Bad b = plain_file(d, "badcrc_large.dat.gz", gz);
         b.delivered = rs;
         b.message = "Error: " + b.path + ": incorrect data check\n";
         return b;
     }},
    {"small_gzip_with_a_garbled_first_block",
     [](const fixture::TempDir &d) {
         std::string gz = fixture::gzip_bytes(file_of(Form::BINARY, records(2, 57)));
         // With no optional header fields, byte 10 follows the fixed ten-byte gzip header and
         // starts the first deflate block. 0xFF sets that block's type bits to the reserved value,
         // so nothing is delivered.
         gz[10] = static_cast<char>(0xFF);
         Bad b = plain_file(d, "garbled.dat.gz", gz);
         b.message = "Error: " + b.path + ": invalid block type\n";
         return b;
     }},
    {"gzip_with_trailing_garbage",
     [](const fixture::TempDir &d) {
         const auto rs = records(2, 60);
         Bad b = plain_file(d, "garbage.dat.gz",
                            fixture::gzip_bytes(file_of(Form::BINARY, rs)) + "garbage!");
         b.delivered = rs;
         b.status = 0;
         return b;
     }},
    {"directory",
     [](const fixture::TempDir &d) {
         Bad b;
         b.path = d.path("adir/x");
         // Cutting the last two characters, "/x", leaves the path of adir itself.
         b.path = b.path.substr(0, b.path.size() - 2);
         b.fatal = true;
         b.message = b.path + ": Is a directory\n";
         return b;
     }},
    {"named_pipe_with_a_few_bytes",
     [](const fixture::TempDir &d) {
         Bad b;
         b.path = d.path("pipe");
         mkfifo(b.path.c_str(), 0600);
         // The writer waits for the tool to open the pipe, sends a few bytes and closes.
         std::thread([path = b.path] {
             const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             while (std::chrono::steady_clock::now() < until) {
                 // By POSIX, a non-blocking write-only open of a FIFO fails until a reader has it
                 // open. The loop therefore polls every 5 ms, for at most 20 seconds.
                 const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
                 if (fd >= 0) {
                     // 11 bytes and then the close give the tool an end of file well under 256
                     // bytes.
                     const ssize_t ignored = write(fd, "!S512 a few", 11);
                     (void)ignored;
                     close(fd);
                     return;
                 }
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             }
         }).detach();
         b.fatal = true;
         b.message = "Error: " + b.path + ": shorter than 256 bytes\n";
         return b;
     }},
    {"missing_file",
     [](const fixture::TempDir &d) {
         Bad b;
         b.path = d.path("missing.dat");
         b.fatal = true;
         b.message = "gzopen:No such file or directory\nCan't open " + b.path + "\n";
         return b;
     }},
    {"binary_cut_inside_a_block",
     [](const fixture::TempDir &d) {
         const auto rs = records(3, 70);
         Bad b =
             plain_file(d, "cut.dat",
                        file_of(Form::BINARY, rs).substr(0, header.size() + 1 + 2 * 3084 + 1500));
         b.delivered = {rs[0], rs[1]};
         b.message = "Error: " + b.path + ": ends inside a record (1500 bytes left over)\n";
         return b;
     }},
    {"text_with_a_bad_line",
     [](const fixture::TempDir &d) {
         const auto rs = records(3, 80);
         std::string bytes = file_of(Form::TEXT, rs);
         // A word in the first line of the third record.
         std::size_t at = header.size();
         for (int line = 0; line < 6; ++line)
             at = bytes.find('\n', at + 1);
         bytes.insert(at + 1 + 4, " oops");
         Bad b = plain_file(d, "bad.txt", bytes);
         b.delivered = {rs[0], rs[1]};
         // "Failed to read value " has no newline, so it only has to appear as a substring in the
         // output.
         b.message = "Error: " + b.path + ": bad data line\nFailed to read value ";
         return b;
     }},
    {"line_of_exactly_the_length_limit",
     [](const fixture::TempDir &d) {
         const std::string line = text_record_line(51198);
         // Three lines of exactly 51198 bytes before their newline make one record, and the run
         // must succeed.
         Bad b = plain_file(d, "longest.txt", header + "\n" + line + line + line);
         Record r = fixture::make_record(512, 0, 10, 0);
         for (auto &c : r.samples)
             for (std::size_t i = 0; i < 512; ++i)
                 c[i] = static_cast<double>(i % 100);
         b.delivered = {r};
         b.status = 0;
         return b;
     }},
    {"line_one_past_the_length_limit",
     [](const fixture::TempDir &d) {
         const auto rs = records(1, 90);
         const std::string line = text_record_line(51199);
         // One byte longer than the row above. The good record before the long lines must still be
         // delivered.
         Bad b = plain_file(d, "toolong.txt", file_of(Form::TEXT, rs) + line + line + line);
         b.delivered = rs;
         b.message = "Error: " + b.path + ": Line to long\n";
         return b;
     }},
    {"logger_power_loss_leaves_nul_bytes",
     [](const fixture::TempDir &d) {
         const auto rs = records(2, 95);
         Bad b =
             plain_file(d, "powerloss.txt", file_of(Form::TEXT, rs) + std::string(200000, '\0'));
         b.delivered = rs;
         b.message = "Error: " + b.path + ": Line to long\n";
         return b;
     }},
    {"text_with_comment_and_blank_lines_after_the_header",
     [](const fixture::TempDir &d) {
         const auto rs = records(2, 97);
         std::string bytes = file_of(Form::TEXT, rs);
         // Placed right after the header's newline: a line starting with '!', an empty line, a
         // line of spaces and a "Serial" line. None of them may cost a record or the status.
         bytes.insert(header.size() + 1, "!logger restarted\n\n  \nSerial 1234\n");
         Bad b = plain_file(d, "comments.txt", bytes);
         b.delivered = rs;
         b.status = 0;
         return b;
     }},
    {"text_with_a_byte_order_mark",
     [](const fixture::TempDir &d) {
         const auto rs = records(2, 98);
         Bad b = plain_file(d, "bom.txt", "\xEF\xBB\xBF" + file_of(Form::TEXT, rs));
         b.delivered = rs;
         b.status = 0;
         return b;
     }},
    {"xz_compressed",
     [](const fixture::TempDir &d) {
         Bad b = plain_file(d, "x.dat.xz",
                            std::string("\xFD"
                                        "7zXZ\0\0\x04",
                                        8) +
                                std::string(5000, '\x7f'));
         b.fatal = true;
         b.message = "Error: " + b.path + ": xz-compressed data; decompress it first\n";
         return b;
     }},
    {"png_image",
     [](const fixture::TempDir &d) {
         Bad b = plain_file(d, "plot.png", "\x89PNG\r\n\x1A\n" + std::string(5000, '\x01'));
         b.fatal = true;
         b.message = "Error: " + b.path + ": PNG image, not a data file\n";
         return b;
     }},
    {"named_pipe_carrying_a_whole_file",
     [](const fixture::TempDir &d) {
         Bad b;
         b.path = d.path("whole_pipe");
         mkfifo(b.path.c_str(), 0600);
         const auto rs = records(3, 99);
         b.delivered = rs;
         b.status = 0;
         // The writer sends a whole text file once the tool opens the pipe; the bytes the
         // form was told from must not be lost.
         std::thread([path = b.path, bytes = file_of(Form::TEXT, rs)] {
             // A blocking write-only open waits until the tool opens the pipe for reading. Partial
             // writes are resumed until every byte is sent.
             const int fd = open(path.c_str(), O_WRONLY);
             if (fd < 0)
                 return;
             std::size_t at = 0;
             while (at < bytes.size()) {
                 const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
                 if (n <= 0)
                     break;
                 at += static_cast<std::size_t>(n);
             }
             close(fd);
         }).detach();
         return b;
     }},
    {"nan_and_huge_numbers",
     [](const fixture::TempDir &d) {
         // Eight unusual words, then 504 ones, make 512 values after "10 0".
         std::string line = "10 0 nan -nan inf -inf 1e300 -1e300 1e-300 0x10";
         for (int i = 8; i < 512; ++i)
             line += " 1";
         line += "\n";
         Bad b = plain_file(d, "wild.txt", header + "\n" + line + line + line);
         Record r = fixture::make_record(512, 0, 10, 0);
         for (auto &c : r.samples) {
             std::fill(c.begin(), c.end(), 1.0);
             // The expected record gives each word's result: nan through -1e300 all become -32768,
             // 1e-300 becomes 0, and 0x10 becomes 16.
             const double words[] = {-32768, -32768, -32768, -32768, -32768, -32768, 0, 16};
             std::copy(std::begin(words), std::end(words), c.begin());
         }
         b.delivered = {r};
         b.status = 0;
         return b;
     }},
};

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, BadInputBetweenGoodOnes) {
    fixture::TempDir dir;
    // The good file before the bad one is binary and the one after it is text, so both forms
    // surround every bad input.
    const auto first = records(1, 1);
    const auto last = records(1, 2);
    const std::string a = dir.path("a.dat");
    const std::string c = dir.path("c.dat");
    fixture::write_file(a, file_of(Form::BINARY, first));
    fixture::write_file(c, file_of(Form::TEXT, last));
    const Bad bad = GetParam().make(dir);
    const std::string out = dir.path("out.dat");

    const auto r = fixture::run_tool({tool, "--out", out, a, bad.path, c});

    EXPECT_EQ(r.status, bad.status) << r.err;
    EXPECT_NE(r.err.find(bad.path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(bad.message), std::string::npos) << r.err;
    // The last file is announced if and only if the run was not ended at the bad input.
    EXPECT_EQ(r.err.find("File: " + c) != std::string::npos, !bad.fatal) << r.err;
    const std::string got = fixture::read_file(out);
    std::size_t count = bad.delivered.size();
    if (bad.prefix_only) {
        // This is the size the output would have with all of delivered present, plus the two good
        // records. Each whole 3084-byte shortfall means one record fewer. For example, 5 delivered
        // records and a shortfall of 2*3084 give count 3.
        const std::size_t bytes = header.size() + 1 + 3084 * (bad.delivered.size() + 2);
        ASSERT_LT(got.size(), bytes);
        ASSERT_EQ((bytes - got.size()) % 3084, 0u);
        count = bad.delivered.size() - (bytes - got.size()) / 3084;
    }
    // The expected output is the header with a carriage return, then the first good record, then
    // the bad input's records, then the last good record unless the row is fatal.
    std::string want = header + "\r" + fixture::output_record(first[0], 512);
    for (std::size_t i = 0; i < count; ++i)
        want += fixture::output_record(bad.delivered[i], 512);
    if (!bad.fatal)
        want += fixture::output_record(last[0], 512);
    EXPECT_TRUE(fixture::same_bytes(got, want));
}

// The other tools give the same verdict on the bad input alone: trelvo_info's status word and
// exit status, trelvo_plot's exit status. A pipe can be read once only; those rows are left out.
TEST_P(Hostile, OtherToolsGiveTheSameVerdict) {
    fixture::TempDir dir;
    const Bad bad = GetParam().make(dir);
    struct stat st {};
    if (stat(bad.path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
        GTEST_SKIP() << "a pipe is read by one tool only";
    // For example, truncated_gzip is not fatal and has status 1, so trelvo_info must report
    // status=damaged.
    const char *verdict = bad.fatal         ? "status=failed"
                          : bad.status == 0 ? "status=ok"
                                            : "status=damaged";

    const auto info = fixture::run_tool({TRELVO_INFO, bad.path});
    // Fatal rows keep the default status 1, so this is bad.status in every row.
    EXPECT_EQ(info.status, bad.fatal ? 1 : bad.status) << info.err;
    EXPECT_NE(info.out.find(verdict), std::string::npos) << info.out;
    if (!bad.message.empty()) {
        EXPECT_NE(info.err.find(bad.message), std::string::npos) << info.err;
    }

    const auto plot = fixture::run_tool({TRELVO_PLOT, "--out", dir.path("p.svg"), bad.path});
    EXPECT_EQ(plot.status, bad.fatal ? 1 : bad.status) << plot.err;
    if (!bad.message.empty()) {
        EXPECT_NE(plot.err.find(bad.message), std::string::npos) << plot.err;
    }
}

// Each test is named after its row, as PrintTo shows it.
INSTANTIATE_TEST_SUITE_P(Cases, Hostile, testing::ValuesIn(hostile_cases),
                         [](const testing::TestParamInfo<HostileCase> &i) { return i.param.name; });

} // namespace
