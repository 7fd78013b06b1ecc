// The throwing mode of the library's fatal road: the exact message travels in the exception,
// nothing is written, and no reader, file or memory is left behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <memory>

#include "fixtures.h"
#include "trelvo.h"

namespace {

// Counts the entries of /proc/self/fd other than the dot entries; the descriptor opendir holds is
// counted in every call alike, so two counts can be compared to see whether anything was left
// open.
int open_descriptors() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// Turns the fatal road into throwing for each test's lifetime and turns it back off in the
// destructor, so tests run later in the same process get the non-throwing mode again.
class FatalMode : public testing::Test {
protected:
    FatalMode() { Trelvo::set_fatal_throws(true); }
    ~FatalMode() override { Trelvo::set_fatal_throws(false); }
    fixture::TempDir dir;
};

struct FatalCase {
    const char *name;
    std::string content; // written to the file unless missing
    bool missing;
    std::string message; // %s stands for the path
};

const std::string form3 = fixture::header_line();

// Each case fails in a different way; the expected message has its first %s replaced by the file's
// path before it is compared with the exception's text.
const FatalCase fatal_cases[] = {
    {"missing_file", "", true, "gzopen:No such file or directory\nCan't open %s\n"},
    {"too_short", std::string(255, '1'), false, "Error: %s: shorter than 256 bytes\n"},
    {"no_end_of_line", std::string(300, '1'), false,
     "Error: %s: no end of line in the first 255 bytes\n"},
    {"header_cut_off", form3 + "\n" + std::string(300, 'x'), false,
     "Error: %s: ends inside the header line\n"},
    {"header_too_long", form3 + "\n" + std::string(60000, 'x'), false,
     "Error: %s: header line longer than 51198 bytes\n"},
    {"xz_compressed",
     std::string("\xFD"
                 "7zXZ") +
         std::string(300, '\0'),
     false, "Error: %s: xz-compressed data; decompress it first\n"},
};

class FatalThrows : public FatalMode, public testing::WithParamInterface<FatalCase> {};

TEST_P(FatalThrows, CarriesTheMessageAndLeavesNothingOpen) {
    const FatalCase &fc = GetParam();
    const std::string path = dir.path("f.dat");
    if (!fc.missing)
        fixture::write_file(path, fc.content);
    std::string want = fc.message;
    if (want.find("%s") != std::string::npos)
        want.replace(want.find("%s"), 2, path);
    Trelvo::TRELVO_arguments args;
    args.m_quiet = true;
    args.m_concat = true;
    // Counted before detect and again after the try block, by which point the unique_ptr has been
    // destroyed, whether normally or by unwinding from the throw; equal counts mean the reader
    // closed everything it opened.
    const int before = open_descriptors();
    // Stderr is captured so the test can check that the throwing mode writes nothing there, not
    // even the message it carries.
    testing::internal::CaptureStderr();
    try {
        std::unique_ptr<Trelvo::TRELVO> r(Trelvo::detect(path.c_str(), &args));
        // Records are drained so that failures met only while reading, not while detecting, also
        // get the chance to throw; reaching the line after the loop means nothing threw.
        while (r->getdata() != -1) {
        }
        ADD_FAILURE() << "no exception";
    } catch (const Trelvo::fatal_error &e) {
        EXPECT_EQ(e.what(), want);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(open_descriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FatalThrows, testing::ValuesIn(fatal_cases),
                         [](const testing::TestParamInfo<FatalCase> &i) { return i.param.name; });

// The path has nothing the parser can take a date from, so the constructor throws; the file does
// not exist, which shows the throw comes before any attempt to open it.
TEST_F(FatalMode, FailParsePathThrowsBeforeOpening) {
    Trelvo::TRELVO_arguments args;
    args.m_quiet = true;
    args.m_fail_parse_path = true;
    EXPECT_THROW(Trelvo::BinaryTRELVO("/no/date/here.dat", &args), Trelvo::fatal_error);
}

// Cutting the file 4000 bytes past the header line leaves one whole record plus 916 bytes, as the
// expected message shows. Even with throwing on, this reports on stderr despite m_quiet, returns
// -1 and marks the reader damaged instead of throwing.
TEST_F(FatalMode, DamageIsNotFatal) {
    const std::string path = dir.path("cut.dat");
    fixture::FileLayout layout;
    layout.header = form3;
    layout.records = {fixture::make_record(512, 1), fixture::make_record(512, 2)};
    fixture::write_file(path, fixture::file_bytes(layout).substr(0, form3.size() + 1 + 4000));
    Trelvo::TRELVO_arguments args;
    args.m_quiet = true;
    std::unique_ptr<Trelvo::TRELVO> r(Trelvo::detect(path.c_str(), &args));
    testing::internal::CaptureStderr();
    EXPECT_EQ(r->getdata(), 0);
    EXPECT_EQ(r->getdata(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: " + path + ": ends inside a record (916 bytes left over)\n");
    EXPECT_TRUE(r->ended_on_damage());
}

} // namespace
