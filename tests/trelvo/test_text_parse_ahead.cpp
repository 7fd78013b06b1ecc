// The text reader with its parse-ahead thread against the reader that scans in place: every fuzz
// corpus file and text inputs broken at every kind of place must give the same records, the
// same reader buffers, the same verdict and the same messages at the same points of the stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "trelvo_internal.h"

namespace {

using Trelvo::parse_ahead;

// What a caller can see of a reading: a log of records (time words and every sample the
// buffers hold, also past the length) and messages in the order they came, the verdict, and
// the buffers as the reader leaves them.
struct Reading {
    std::string log;
    bool damaged = false;
    std::string fatal;
    int records = 0;
};

void collect(const Trelvo::message &m, void *context) {
    *static_cast<std::string *>(context) += "message: " + m.text;
}

// The buffers by a hash of their bytes: every sample they hold, also past the length.
void log_buffers(std::string &log, const Trelvo::atype &buffers) {
    std::uint64_t hash = 14695981039346656037u;
    for (const std::vector<double> &component : buffers) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(component.data());
        for (std::size_t i = 0; i < component.size() * sizeof(double); ++i)
            hash = (hash ^ bytes[i]) * 1099511628211u;
    }
    log += " buffers " + std::to_string(hash) + "\n";
}

// Between records the caller may change the component order or the file type: the records
// already scanned ahead must come out as the reader in place gives them.
struct Meddling {
    const char *name;
    std::function<void(Trelvo::TRELVO &, int)> after_record;
};

const Meddling MEDDLINGS[] = {
    {"none", [](Trelvo::TRELVO &, int) {}},
    {"component_order",
     [](Trelvo::TRELVO &r, int n) {
         if (n == 2)
             r.set_micorder(2, 0, 1);
         if (n == 5)
             r.set_micorder(1, 1, 0);
     }},
    {"file_type",
     [](Trelvo::TRELVO &r, int n) {
         if (n == 3)
             r.is_newfile() ? r.set_oldfile() : r.set_newfile();
     }},
};

Reading read_with(const std::string &path, parse_ahead how, bool concat, const Meddling &m) {
    Trelvo::use_text_parse_ahead(how);
    Reading out;
    Trelvo::set_message_sink(collect, &out.log);
    try {
        Trelvo::TRELVO_arguments args;
        args.m_concat = concat;
        std::unique_ptr<Trelvo::TRELVO> r(Trelvo::detect(path.c_str(), &args));
        while (r->getdata() != -1 && out.records < 2000) {
            out.log += "record " + std::to_string(r->time[0]) + " " + std::to_string(r->time[1]) +
                       (r->extended_data() ? " extended" : "");
            log_buffers(out.log, r->current);
            m.after_record(*r, ++out.records);
        }
        out.damaged = r->ended_on_damage();
        out.log += "end";
        log_buffers(out.log, r->current);
        log_buffers(out.log, r->next);
        r.reset();
        out.log += "deleted\n"; // the gap report comes before this
    } catch (const Trelvo::fatal_error &e) {
        out.fatal = e.what();
    }
    Trelvo::set_message_sink(nullptr, nullptr);
    Trelvo::use_text_parse_ahead(parse_ahead::AUTO);
    return out;
}

class TextParseAhead : public testing::Test {
protected:
    TextParseAhead() { Trelvo::set_fatal_throws(true); }
    ~TextParseAhead() override { Trelvo::set_fatal_throws(false); }

    // Reads bytes stored as a file both ways, with and without look-ahead; yields whether the
    // reading ended on damage.
    bool compare(const std::string &label, const std::string &bytes,
                 const Meddling &m = MEDDLINGS[0]) {
        const std::string path = dir.path("in.dat");
        fixture::write_file(path, bytes);
        bool damaged = false;
        for (bool concat : {false, true}) {
            const Reading ahead = read_with(path, parse_ahead::ALWAYS, concat, m);
            const Reading in_place = read_with(path, parse_ahead::NEVER, concat, m);
            const std::string where = label + (concat ? ", look-ahead" : "") + ", " + m.name;
            EXPECT_EQ(ahead.records, in_place.records) << where;
            EXPECT_TRUE(fixture::same_bytes(ahead.log, in_place.log)) << where;
            EXPECT_EQ(ahead.damaged, in_place.damaged) << where;
            EXPECT_EQ(ahead.fatal, in_place.fatal) << where;
            damaged = in_place.damaged;
        }
        ++compared;
        return damaged;
    }

    fixture::TempDir dir;
    int compared = 0;
};

TEST_F(TextParseAhead, CorpusFilesPlainAndCompressed) {
    for (const std::string &file : fixture::files_in({TRELVO_FUZZ_CORPUS, TRELVO_FUZZ_CRASHES})) {
        const std::string bytes = fixture::read_file(file);
        const std::string gz = fixture::gzip_bytes(bytes);
        compare(file + " plain", bytes);
        compare(file + " gzip, half", gz.substr(0, gz.size() / 2));
    }
    EXPECT_GT(compared, 300);
}

// A text file of 40 records of 128 samples, with the two time words or without.
std::string text_file(bool with_time, const std::string &line_end = "\n") {
    fixture::FileLayout layout;
    layout.form = fixture::Form::TEXT;
    layout.length = 128;
    layout.new_type = with_time;
    layout.header = with_time ? fixture::header_line('S', 128) : "Tidserier sampfrek: 20.0";
    for (int i = 0; i < 40; ++i)
        layout.records.push_back(fixture::make_record(128, i, i / 60, (i * 6) % 60));
    std::string bytes = fixture::file_bytes(layout);
    if (line_end != "\n") {
        std::string out;
        for (char c : bytes)
            out += c == '\n' ? line_end : std::string(1, c);
        bytes = out;
    }
    return bytes;
}

// Where each line of bytes begins.
std::vector<std::size_t> line_starts(const std::string &bytes) {
    std::vector<std::size_t> out{0};
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == '\n')
            out.push_back(i + 1);
    return out;
}

TEST_F(TextParseAhead, WholeFilesOfEveryLayout) {
    for (const Meddling &m : MEDDLINGS) {
        compare("with time words", text_file(true), m);
        compare("without time words", text_file(false), m);
        compare("carriage returns", text_file(true, "\r\n"), m);
        compare("byte-order mark", "\xEF\xBB\xBF" + text_file(true), m);
        compare("gzip", fixture::gzip_bytes(text_file(true)), m);
        std::string commented = text_file(true);
        const std::vector<std::size_t> starts = line_starts(commented);
        for (std::size_t k = starts.size() - 1; k > 1; k -= 7)
            commented.insert(starts[k], k % 2 ? "!note\n   \n" : "\nTrailer\n\t\r\n");
        compare("comment lines between data lines", commented, m);
    }
}

TEST_F(TextParseAhead, CutAnywhere) {
    const std::string bytes = text_file(true);
    int damaged = 0;
    for (std::size_t at = 40; at < bytes.size(); at += bytes.size() / 97)
        damaged += compare("cut at " + std::to_string(at), bytes.substr(0, at));
    EXPECT_GT(damaged, 80);
    const std::string gz = fixture::gzip_bytes(bytes);
    for (std::size_t at = 30; at < gz.size(); at += gz.size() / 23)
        compare("gzip cut at " + std::to_string(at), gz.substr(0, at));
}

// Lines that do not scan, placed in each of the three lines of a record early in the file
// (within the first records scanned ahead) and late in it, with and without time words.
TEST_F(TextParseAhead, LinesThatDoNotScan) {
    const char *const breaks[] = {"x",  "1-2",  "--5", "5 6\n7", "",  "\n",   "1e5x",
                                  "\v", "nan(", "0x",  "+.",     "4", "-.e1", "9999999999.5"};
    for (bool with_time : {true, false}) {
        const std::string bytes = text_file(with_time);
        const std::vector<std::size_t> starts = line_starts(bytes);
        for (std::size_t line : {1, 2, 3, 5, 9, 60, 118, 119}) {
            for (const char *b : breaks) {
                for (std::size_t offset : {0, 6, 300}) {
                    std::string broken = bytes;
                    const std::size_t at = std::min(starts[line] + offset, starts[line + 1] - 1);
                    broken.replace(at, std::min<std::size_t>(std::strlen(b) + 1, 4), b);
                    compare(std::string("\"") + b + "\" in line " + std::to_string(line) + " at " +
                                std::to_string(offset),
                            broken);
                }
                std::string cut = bytes.substr(0, starts[line + 1] - 1) + b; // the last line
                compare(std::string("\"") + b + "\" ending line " + std::to_string(line), cut);
            }
        }
    }
}

TEST_F(TextParseAhead, NulBytesAndLongLines) {
    const std::string bytes = text_file(true);
    const std::vector<std::size_t> starts = line_starts(bytes);
    for (std::size_t line : {1, 4, 50}) {
        for (std::size_t offset : {0, 3, 200}) {
            std::string broken = bytes;
            broken[starts[line] + offset] = '\0';
            compare("NUL in line " + std::to_string(line) + " at " + std::to_string(offset),
                    broken);
        }
        for (std::size_t extra : {0, 1, 5000}) {
            // Padded with blanks to the limit, and beyond it.
            std::string padded = bytes;
            const std::size_t size = starts[line + 1] - 1 - starts[line];
            padded.insert(starts[line + 1] - 1, 51198 - size + extra, ' ');
            compare("line " + std::to_string(line) + " of the longest size plus " +
                        std::to_string(extra),
                    padded);
            std::string comment = bytes;
            comment.insert(starts[line], "!" + std::string(51197 + extra, 'c') + "\n");
            compare("comment before line " + std::to_string(line) + " of the longest size plus " +
                        std::to_string(extra),
                    comment);
        }
    }
}

TEST_F(TextParseAhead, BrokenGzipStreams) {
    const std::string gz = fixture::gzip_bytes(text_file(true));
    int damaged = 0;
    for (int k = 1; k < 30; ++k) {
        std::string broken = gz;
        const std::size_t at = gz.size() * static_cast<std::size_t>(k) / 30;
        broken[at] = static_cast<char>(broken[at] ^ (1 << (k % 8)));
        damaged += compare("gzip byte " + std::to_string(at) + " flipped", broken);
    }
    EXPECT_GT(damaged, 10);
}

// A plain file large enough for the worker in the default choice.
std::string large_text_file() {
    std::string bytes = text_file(true);
    const std::string body = bytes.substr(bytes.find('\n') + 1);
    while (bytes.size() < (2u << 20))
        bytes += body;
    return bytes;
}

TEST(TextParseAheadThread, StartsForLargePlainFilesAndIsJoinedAtTheEnd) {
    if (Trelvo::get_thread_budget() < 2)
        GTEST_SKIP() << "a budget of one thread: the reader never starts a thread";
    fixture::TempDir dir;
    const std::string large = dir.path("large.dat");
    fixture::write_file(large, large_text_file());
    const std::string small = dir.path("small.dat");
    fixture::write_file(small, text_file(true));
    // A first thread may bring others of the runtime's with it (ThreadSanitizer's): count
    // after one has come and gone.
    std::thread([] {}).join();
    const int before = fixture::thread_count();
    Trelvo::thread_message_sink quiet(nullptr, nullptr);
    Trelvo::TRELVO_arguments args;
    {
        std::unique_ptr<Trelvo::TRELVO> r(Trelvo::detect(small.c_str(), &args));
        ASSERT_EQ(r->getdata(), 0);
        EXPECT_EQ(fixture::thread_count(), before);
    }
    std::unique_ptr<Trelvo::TRELVO> r(Trelvo::detect(large.c_str(), &args));
    ASSERT_EQ(r->getdata(), 0);
    EXPECT_EQ(fixture::thread_count(), before + 1);
    int records = 1;
    while (r->getdata() != -1)
        ++records;
    EXPECT_GT(records, 200);
    EXPECT_EQ(fixture::thread_count(), before); // joined when the stream ended
    EXPECT_FALSE(r->ended_on_damage());
    r.reset(new Trelvo::AsciiTRELVO(large.c_str(), &args));
    ASSERT_EQ(r->getdata(), 0);
    EXPECT_EQ(fixture::thread_count(), before + 1);
    r.reset(); // deleted in the middle of the stream
    EXPECT_EQ(fixture::thread_count(), before);
}

} // namespace
