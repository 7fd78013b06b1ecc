// Test fixtures: temporary directories and data files of either form, made in code.
#ifndef TRELVO_TEST_FIXTURES_H
#define TRELVO_TEST_FIXTURES_H

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fixture {

// A fresh directory under the system's temporary folder, removed with all it holds.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &root() const { return root_; }
    // root/name; parent directories of name are created.
    std::string path(const std::string &name) const;

private:
    std::string root_;
};

struct Record {
    int time0 = 0;
    int time1 = 0;
    std::array<std::vector<double>, 3> samples;
};

// length samples per component, integers from -2000 to 2000 that differ by seed and component.
Record make_record(std::size_t length, int seed, int time0 = 0, int time1 = 0);

enum class Form { BINARY, TEXT };

struct FileLayout {
    Form form = Form::BINARY;
    std::string header;   // header text without its terminator; empty: no header line
    bool new_type = true; // component blocks / lines carry the two time words
    std::size_t length = 512;
    std::vector<Record> records;
};

// The standard form 3 header text, e.g. "!S512Tidserier sampfrek: 20.0 gain: 1 station: Q
// date: 2014-08-19 time: 10:00:00".
std::string header_line(char kind = 'S', int length = 512, const std::string &frequency = "20.0",
                        char station = 'Q', const std::string &date = "2014-08-19",
                        const std::string &time = "10:00:00");

// Header, terminator (carriage return / line feed) and records of the layout's form.
std::string file_bytes(const FileLayout &layout);
// One component block of the binary form.
std::string binary_block(const Record &r, std::size_t component, std::size_t length, bool new_type);
// One data line of the text form.
std::string text_line(const Record &r, std::size_t component, std::size_t length, bool new_type);
// bytes compressed as one gzip member.
std::string gzip_bytes(const std::string &bytes);

// How a test case stores a file's content: as it is, or gzip-compressed.
enum class Packing { PLAIN, GZIP };
inline constexpr Packing PACKINGS[] = {Packing::PLAIN, Packing::GZIP};
std::string packed(const std::string &bytes, Packing p);
const char *packing_name(Packing p);

void write_file(const std::string &path, const std::string &bytes);
// Writes the file of layout to dir/name, gzip-compressed when gz; yields its path.
std::string write_data_file(const TempDir &dir, const std::string &name, const FileLayout &layout,
                            bool gz = false);
std::string read_file(const std::string &path);
// The files of folder dir (names not beginning with a dot), as dir/name; none when it is missing.
std::vector<std::string> files_in(const std::string &dir);
// The files of each of dirs, folder after folder.
std::vector<std::string> files_in(std::initializer_list<std::string> dirs);

// The record as combine_trelvo writes it: three rows of 514 little-endian words.
std::string output_record(const Record &r, std::size_t length);
// The record as the binary form stores it for length samples (and combine_trelvo writes it with
// a time option): three rows of length + 2 little-endian words.
std::string stored_record(const Record &r, std::size_t length);
std::string le16(int word);

// The threads of this process now (/proc/self/status), or -1 where that cannot be read.
int thread_count();

// Compares byte strings without printing them whole: sizes and the first difference.
::testing::AssertionResult same_bytes(const std::string &got, const std::string &want);

// A regular expression that matches exactly text (for death tests).
std::string exact(const std::string &text);

} // namespace fixture

#endif
