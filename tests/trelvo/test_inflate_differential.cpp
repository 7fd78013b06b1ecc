// ISA-L and the read-ahead thread against zlib in the reader's thread: every fuzz corpus file
// and a sweep of generated gzip inputs (whole, multi-member, trailing garbage, cut off and
// corrupted at many places) must give the same records, damage verdict and messages.
#include <gtest/gtest.h>

#include <memory>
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

} // namespace
