// ISA-L and the read-ahead thread against zlib in the reader's thread: every fuzz corpus file
// and a sweep of generated gzip inputs (whole, multi-member, trailing garbage, cut off and
// corrupted at many places, matches that reach back before their member) must give the same
// records, damage verdict and messages.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"
#include "stream.h"
#include "trelvo_internal.h"

namespace {

struct Reading {
    std::vector<fixture::Record> records;
    bool damaged = false;
    std::string fatal;
    std::string messages;
};

void collect(const Trelvo::message &m, void *context) {
    *static_cast<std::string *>(context) += m.text;
}

// The reference reads with zlib in the reader's own thread; the other with ISA-L and the
// thread that reads ahead.
Reading read_with(const std::string &path, bool reference) {
    Trelvo::input_stream::use_zlib_only(reference);
    Trelvo::input_stream::use_read_ahead(!reference);
    // The files are small: read ahead whatever their size.
    const unsigned long long min_size =
        Trelvo::input_stream::set_read_ahead_min_size(reference ? ~0ULL : 0);
    Reading out;
    Trelvo::set_message_sink(collect, &out.messages);
    try {
        Trelvo::TRELVO_arguments args;
        args.m_concat = true;
        std::unique_ptr<Trelvo::TRELVO> r(Trelvo::detect(path.c_str(), &args));
        while (r->getdata() != -1) {
            out.records.push_back(fixture::current_record(*r));
        }
        out.damaged = r->ended_on_damage();
    } catch (const Trelvo::fatal_error &e) {
        out.fatal = e.what();
    }
    Trelvo::set_message_sink(nullptr, nullptr);
    Trelvo::input_stream::use_zlib_only(false);
    Trelvo::input_stream::use_read_ahead(true);
    Trelvo::input_stream::set_read_ahead_min_size(min_size);
    return out;
}

class InflateDifferential : public testing::Test {
protected:
    InflateDifferential() { Trelvo::set_fatal_throws(true); }
    ~InflateDifferential() override { Trelvo::set_fatal_throws(false); }

    // Reads bytes stored as a file with both inflaters and compares; yields whether it was damage.
    bool compare(const std::string &label, const std::string &bytes) {
        const std::string path = dir.path("in.dat");
        fixture::write_file(path, bytes);
        const Reading fast = read_with(path, false);
        const Reading reference = read_with(path, true);
        EXPECT_TRUE(fixture::same_records(fast.records, reference.records)) << label;
        EXPECT_EQ(fast.damaged, reference.damaged) << label;
        EXPECT_EQ(fast.fatal, reference.fatal) << label;
        EXPECT_EQ(fast.messages, reference.messages) << label;
        ++compared;
        return reference.damaged;
    }

    fixture::TempDir dir;
    int compared = 0;
};

TEST_F(InflateDifferential, CorpusFilesPlainAndCompressed) {
    for (const std::string &file : fixture::files_in({TRELVO_FUZZ_CORPUS, TRELVO_FUZZ_CRASHES})) {
        const std::string bytes = fixture::read_file(file);
        const std::string gz = fixture::gzip_bytes(bytes);
        compare(file + " plain", bytes);
        compare(file + " gzip", gz);
        compare(file + " gzip, half", gz.substr(0, gz.size() / 2));
        std::string flipped = gz;
        flipped[gz.size() / 2] = static_cast<char>(flipped[gz.size() / 2] ^ 0x20);
        compare(file + " gzip, a byte flipped", flipped);
        compare(file + " gzip and garbage", gz + "garbage");
        const std::size_t cut = bytes.size() / 3;
        compare(file + " two members",
                fixture::gzip_bytes(bytes.substr(0, cut)) + fixture::gzip_bytes(bytes.substr(cut)));
    }
    EXPECT_GT(compared, 500);
}

constexpr int FLIPS = 100;

// A file large enough for many inflate calls, broken at every kind of place.
TEST_F(InflateDifferential, LargeStreamsCutAndCorruptedAnywhere) {
    for (const fixture::Form form : {fixture::Form::BINARY, fixture::Form::TEXT}) {
        fixture::FileLayout layout;
        layout.form = form;
        layout.header = fixture::header_line();
        for (int i = 0; i < 300; ++i)
            layout.records.push_back(fixture::make_record(512, i, i / 60, i % 60));
        const std::string bytes = fixture::file_bytes(layout);
        const std::string gz = fixture::gzip_bytes(bytes);
        compare("whole", gz);
        const std::size_t third = bytes.size() / 3;
        compare("three members", fixture::gzip_bytes(bytes.substr(0, 1000)) +
                                     fixture::gzip_bytes(bytes.substr(1000, third)) +
                                     fixture::gzip_bytes(bytes.substr(1000 + third)));
        int damaged = 0;
        for (int k = 1; k < FLIPS; ++k) {
            const std::size_t at = gz.size() * static_cast<std::size_t>(k) / FLIPS;
            damaged += compare("cut at " + std::to_string(at), gz.substr(0, at));
            std::string broken = gz;
            broken[at] = static_cast<char>(broken[at] ^ (1 << (k % 8)));
            damaged += compare("byte " + std::to_string(at) + " flipped", broken);
        }
        std::string bad_crc = gz;
        bad_crc[gz.size() - 8] = static_cast<char>(bad_crc[gz.size() - 8] ^ 1);
        damaged += compare("bad checksum", bad_crc);
        std::string bad_length = gz;
        bad_length[gz.size() - 2] = static_cast<char>(bad_length[gz.size() - 2] ^ 1);
        damaged += compare("bad length", bad_length);
        EXPECT_GT(damaged, 40);
    }
}

// A gzip member of bytes compressed over a preset history: its matches into that history reach
// back before the member's first byte, which zlib refuses ("invalid distance too far back").
std::string gzip_over_history(const std::string &bytes, const std::string &history) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    deflateSetDictionary(&zs, reinterpret_cast<const Bytef *>(history.data()),
                         static_cast<uInt>(history.size()));
    std::string raw(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef *>(&raw[0]);
    zs.avail_out = static_cast<uInt>(raw.size());
    const int rc = deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    raw.resize(zs.total_out);
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    out += raw;
    const auto *data = reinterpret_cast<const Bytef *>(bytes.data());
    const auto size = static_cast<uInt>(bytes.size());
    for (const std::uint32_t word : {static_cast<std::uint32_t>(crc32(0, data, size)), size})
        for (int k = 0; k < 4; ++k)
            out += static_cast<char>((word >> (8 * k)) & 0xFF);
    return out;
}

struct ReachBack {
    const char *name;
    std::size_t records;        // binary records of the data file
    std::size_t at;             // where the bytes that the history also holds begin
    std::size_t members_before; // plain members before the one that reaches back
};

// Where the first match into the history lies: at the very start, in a member shorter than the
// window, and late in the window, as far back as zlib's compressor reaches (32506 bytes), where
// only a check of nearly the whole window sees it.
const ReachBack REACH_BACK[] = {
    {"at_the_start_of_a_small_member", 4, 0, 0},
    {"at_the_start_of_a_large_member", 40, 0, 0},
    {"late_in_the_first_window", 40, 32000, 0},
    {"as_late_as_a_match_can_reach_back", 40, 32450, 0},
    {"in_a_second_member", 40, 32000, 1},
};

class InflateReachBack : public InflateDifferential,
                         public testing::WithParamInterface<ReachBack> {};

TEST_P(InflateReachBack, IsZlibsFault) {
    const ReachBack &c = GetParam();
    fixture::FileLayout layout;
    layout.form = fixture::Form::BINARY;
    layout.header = fixture::header_line();
    for (std::size_t i = 0; i < c.records; ++i)
        layout.records.push_back(fixture::make_record(512, static_cast<int>(i)));
    std::string bytes = fixture::file_bytes(layout);
    // A history that matches nothing in the data but the bytes put in at its end.
    std::string history(32768, '~');
    std::mt19937 random(7);
    // Past the start, bytes unlike anything else in the data, so that their only match is in
    // the history, at its end.
    const std::size_t span = 48;
    ASSERT_LE(c.at + span, bytes.size());
    if (c.at > 0)
        for (std::size_t k = 0; k < span; ++k)
            bytes[c.at + k] = static_cast<char>(random());
    history.replace(history.size() - span, span, bytes, c.at, span);
    std::string gz = gzip_over_history(bytes, history);
    for (std::size_t k = 0; k < c.members_before; ++k)
        gz = fixture::gzip_bytes(bytes) + gz;
    EXPECT_TRUE(compare(c.name, gz));
    const Reading reference = read_with(dir.path("in.dat"), true);
    EXPECT_NE(reference.messages.find("invalid distance too far back"), std::string::npos)
        << reference.messages;
    // The whole records before the match are delivered: the fault is met where zlib meets it.
    const std::size_t header = bytes.size() - c.records * Trelvo::TRELVO::BINARY_RECORD_BYTES;
    if (c.members_before == 0) {
        EXPECT_EQ(reference.records.size(),
                  c.at > header ? (c.at - header) / Trelvo::TRELVO::BINARY_RECORD_BYTES : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InflateReachBack, testing::ValuesIn(REACH_BACK),
                         [](const testing::TestParamInfo<ReachBack> &row) {
                             return std::string(row.param.name);
                         });

} // namespace
