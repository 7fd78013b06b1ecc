// Fuzz target: arbitrary bytes as a data file, read to the end through detect().
//
// Invariant: whatever the bytes, reading never crashes, leaks or hits undefined behaviour, and
// the record stream is a property of the content alone. The same bytes are read four ways
// (plain and gzip-compressed, look-ahead on and off) and every way must deliver the same
// header text, the same records (time words and samples) in the same order, the same damage
// verdict and the same fatal verdict; once the stream has ended it stays ended; binary
// samples are 16-bit integers. A fatal failure is caught through the throwing mode.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "trelvo.h"

namespace {

struct Outcome {
    bool fatal = false;
    bool damaged = false;
    std::string header;
    std::vector<double> values; // time words and samples of every record, in order
    std::size_t records = 0;
};

std::string scratch_root;

void remove_scratch() { std::filesystem::remove_all(scratch_root); }

std::string scratch_dir() {
    static std::string dir;
    if (dir.empty()) {
        // Memory-backed when the system has it: every input is written twice per run.
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/trelvo-fuzz-XXXXXX"
                                                            : "/tmp/trelvo-fuzz-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
            __builtin_trap();
        scratch_root = pattern;
        std::atexit(remove_scratch);
        dir = pattern + "/2014/08/20140819";
        std::filesystem::create_directories(dir);
    }
    return dir;
}

void write_bytes(const std::string &path, const uint8_t *data, size_t size, bool gz) {
    if (gz) {
        gzFile f = gzopen(path.c_str(), "wb1");
        if (f == nullptr)
            __builtin_trap();
        if (size > 0 && gzwrite(f, data, static_cast<unsigned>(size)) != static_cast<int>(size))
            __builtin_trap();
        gzclose(f);
        return;
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size))
        __builtin_trap();
    std::fclose(f);
}

Outcome read_all(const std::string &path, bool concat) {
    Outcome o;
    Trelvo::TRELVO_arguments args;
    args.m_concat = concat;
    args.m_filetype = Trelvo::TRELVO::FT_NEW;
    args.m_quiet = true;
    try {
        std::unique_ptr<Trelvo::TRELVO> r(Trelvo::detect(path.c_str(), &args));
        o.header = r->firstline;
        const std::size_t length = r->get_length();
        if (length != 128 && length != 512)
            __builtin_trap();
        while (r->getdata() != -1) {
            ++o.records;
            o.values.push_back(r->time[0]);
            o.values.push_back(r->time[1]);
            for (std::size_t c = 0; c < 3; ++c)
                for (std::size_t i = 0; i < length; ++i) {
                    const double v = r->current[c][i];
                    if (r->is_binary() && (v != static_cast<double>(static_cast<int16_t>(v))))
                        __builtin_trap();
                    o.values.push_back(v);
                }
        }
        if (r->getdata() != -1 || r->getdata() != -1)
            __builtin_trap();
        o.damaged = r->ended_on_damage();
    } catch (const Trelvo::fatal_error &) {
        o.fatal = true;
    }
    return o;
}

bool same_values(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

void expect_same(const Outcome &a, const Outcome &b) {
    if (a.fatal != b.fatal)
        __builtin_trap();
    if (a.fatal)
        return;
    if (a.damaged != b.damaged || a.header != b.header || a.records != b.records ||
        !same_values(a.values, b.values))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Trelvo::set_fatal_throws(true);
    const std::string dir = scratch_dir();
    const std::string plain = dir + "/Q4081920.dat";
    const std::string packed = dir + "/Q4081921.dat.gz";
    write_bytes(plain, data, size, false);
    write_bytes(packed, data, size, true);

    const Outcome base = read_all(plain, false);
    expect_same(base, read_all(plain, true));
    // zlib reads content that starts with the gzip magic as a gzip stream even in a "plain"
    // file, so only content without it has the same meaning both ways.
    const bool looks_gzipped = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    if (!looks_gzipped) {
        expect_same(base, read_all(packed, false));
        expect_same(base, read_all(packed, true));
    }
    return 0;
}
