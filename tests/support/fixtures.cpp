// Test fixtures: temporary directories and data files of either form, made in code.
#include "fixtures.h"

#include <dirent.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixture {

// mkdtemp fills in the trailing XXXXXX in place, so it needs the string's own writable buffer. On
// failure the constructor throws, so a TempDir never exists without its directory.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "trelvo-test-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
}

// The error_code overload keeps the destructor from throwing; a removal that fails is ignored.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

// Only the parent folders are made, not the file. For example, "a/b/c.dat" creates root/a/b and
// returns root/a/b/c.dat.
std::string TempDir::path(const std::string &name) const {
    std::filesystem::path p = std::filesystem::path(root_) / name;
    std::filesystem::create_directories(p.parent_path());
    return p.string();
}

// Each sample is (seed*131 + c*1009 + i*37) % 4001 - 2000. For seed 1, component 0, sample 0 this
// gives 131 - 2000 = -1869. For non-negative seeds the remainder is 0 to 4000, so values stay
// within -2000..2000.
Record make_record(std::size_t length, int seed, int time0, int time1) {
    Record r;
    r.time0 = time0;
    r.time1 = time1;
    for (std::size_t c = 0; c < 3; ++c) {
        r.samples[c].resize(length);
        for (std::size_t i = 0; i < length; ++i)
            r.samples[c][i] = static_cast<double>(
                (seed * 131 + static_cast<int>(c) * 1009 + static_cast<int>(i) * 37) % 4001 - 2000);
    }
    return r;
}

// The text has no terminator; file_bytes appends a carriage return or line feed according to the
// form.
std::string header_line(char kind, int length, const std::string &frequency, char station,
                        const std::string &date, const std::string &time) {
    return std::string("!") + kind + std::to_string(length) + "Tidserier sampfrek: " + frequency +
           " gain: 1 station: " + station + " date: " + date + " time: " + time;
}

// The low byte comes first, and only the low 16 bits are kept, so negatives come out in two's
// complement: -1 gives FF FF and 300 gives 2C 01.
std::string le16(int word) {
    const auto u = static_cast<unsigned>(word);
    return std::string{static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF)};
}

// In the new type, the two time words come first, then length samples, each cast to int before
// packing. length must not exceed the record's sample count.
std::string binary_block(const Record &r, std::size_t component, std::size_t length,
                         bool new_type) {
    std::string out;
    if (new_type)
        out += le16(r.time0) + le16(r.time1);
    for (std::size_t i = 0; i < length; ++i)
        out += le16(static_cast<int>(r.samples[component][i]));
    return out;
}

// %.17g prints enough digits for every double to read back exactly. The blank goes before every
// item except the first, so an old-type line has no leading blank.
std::string text_line(const Record &r, std::size_t component, std::size_t length, bool new_type) {
    std::string out;
    char num[64];
    if (new_type)
        out += std::to_string(r.time0) + " " + std::to_string(r.time1);
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(num, sizeof num, "%.17g", r.samples[component][i]);
        if (!out.empty())
            out += ' ';
        out += num;
    }
    return out + "\n";
}

// A binary header ends with a carriage return and a text header with a line feed. Each record then
// contributes components 0, 1 and 2 in order.
std::string file_bytes(const FileLayout &layout) {
    std::string out;
    const bool binary = layout.form == Form::BINARY;
    if (!layout.header.empty())
        out += layout.header + (binary ? "\r" : "\n");
    for (const Record &r : layout.records)
        for (std::size_t c = 0; c < 3; ++c)
            out += binary ? binary_block(r, c, layout.length, layout.new_type)
                          : text_line(r, c, layout.length, layout.new_type);
    return out;
}

// windowBits 31 (15 plus 16) asks zlib for a gzip wrapper. The output buffer is deflateBound plus
// 64 bytes, so a single Z_FINISH call is expected to finish; anything but Z_STREAM_END throws. The
// result is then cut to total_out.
std::string gzip_bytes(const std::string &bytes) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef *>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    out.resize(zs.total_out);
    return out;
}

std::string packed(const std::string &bytes, Packing p) {
    return p == Packing::GZIP ? gzip_bytes(bytes) : bytes;
}

const char *packing_name(Packing p) { return p == Packing::GZIP ? "gzip" : "plain"; }

// The stream is tested only after the write, so a failure either to open or to write throws.
void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::string write_data_file(const TempDir &dir, const std::string &name, const FileLayout &layout,
                            bool gz) {
    const std::string path = dir.path(name);
    const std::string bytes = file_bytes(layout);
    write_file(path, gz ? gzip_bytes(bytes) : bytes);
    return path;
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Skipping names that begin with a dot also drops "." and "..". Order is whatever readdir gives,
// unsorted; an unopenable folder gives an empty list.
std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

std::vector<std::string> files_in(std::initializer_list<std::string> dirs) {
    std::vector<std::string> out;
    for (const std::string &dir : dirs) {
        const std::vector<std::string> files = files_in(dir);
        out.insert(out.end(), files.begin(), files.end());
    }
    return out;
}

// Each component row always holds two time words and 512 samples, 514 words or 1028 bytes. Samples
// past length are written as zero, and any beyond 512 are dropped.
std::string output_record(const Record &r, std::size_t length) {
    std::string out;
    for (std::size_t c = 0; c < 3; ++c) {
        out += le16(r.time0) + le16(r.time1);
        for (std::size_t i = 0; i < 512; ++i)
            out += i < length ? le16(static_cast<int>(r.samples[c][i])) : le16(0);
    }
    return out;
}

// Unlike output_record, there is no padding: each row is exactly length plus 2 words.
std::string stored_record(const Record &r, std::size_t length) {
    std::string out;
    for (std::size_t c = 0; c < 3; ++c) {
        out += le16(r.time0) + le16(r.time1);
        for (std::size_t i = 0; i < length; ++i)
            out += le16(static_cast<int>(r.samples[c][i]));
    }
    return out;
}

// Reads blank-separated words until "Threads:" and returns the number after it. A file that cannot
// be opened, or has no such word, gives -1.
int thread_count() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "Threads:") {
            int n = 0;
            status >> n;
            return n;
        }
    return -1;
}

::testing::AssertionResult same_bytes(const std::string &got, const std::string &want) {
    if (got == want)
        return ::testing::AssertionSuccess();
    // This finds the first differing offset. When one string is a prefix of the other, it ends at
    // the shorter size.
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << "; first difference at offset " << i;
}

// Every regex metacharacter is escaped and the text is anchored at both ends, so "a.b" becomes
// "^a\.b$".
std::string exact(const std::string &text) {
    std::string out = "^";
    for (char c : text) {
        if (std::string(".[]{}()\\*+?^$|").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out + "$";
}

} // namespace fixture
