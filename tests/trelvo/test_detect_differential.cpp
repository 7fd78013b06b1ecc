// The form decision against the one it replaced: over every fuzz corpus file, the bundled
// samples and a sweep of generated binary and text probes, the two agree except on text files
// whose header line is followed by comment or blank lines, or that begin with a byte-order mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "trelvo_internal.h"

namespace {

using Trelvo::probe_result;

// The decision as it was: the line after the header line must begin with three numbers.
probe_result earlier_decision(char *buf) {
    buf[Trelvo::PROBE_SIZE - 1] = '\0';
    char *eol = std::find_if(buf, buf + Trelvo::PROBE_SIZE - 1, Trelvo::is_eol);
    if (eol == buf + Trelvo::PROBE_SIZE - 1)
        return Trelvo::PROBE_NO_EOL;
    *eol = '\0';
    bool valid = Trelvo::validate_comment(buf);
    if (Trelvo::marker_length(buf) != 0 || buf[0] == 'T')
        valid = true;
    if (valid && eol[1] != '\0') {
        float a, b, c;
        if (std::sscanf(eol + 1, "%f %f %f", &a, &b, &c) == 3)
            return Trelvo::PROBE_TEXT;
    }
    return Trelvo::PROBE_BINARY;
}

// Whether a probe is a text file of the kind the new decision reads: a byte-order mark, or a
// comment or blank line right after a header line ended by a line feed.
bool has_lines_to_pass_over(const std::string &probe) {
    if (probe.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return true;
    const std::size_t eol = probe.find_first_of("\r\n");
    if (eol == std::string::npos)
        return false;
    std::size_t next = eol + 1;
    if (probe[eol] == '\r') {
        if (next >= probe.size() || probe[next] != '\n')
            return false;
        ++next;
    }
    if (next >= probe.size())
        return false;
    const char c = probe[next];
    return c == '!' || c == '\n' || c == '\r' || c == ' ' || c == '\t' || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
}

struct Tally {
    int files = 0;
    int changed = 0;
};

// Runs both decisions on the first 256 bytes of content (padded as a short file would be) and
// checks that any difference is a text file with lines to pass over.
void compare(const std::string &name, const std::string &content, Tally &tally) {
    std::string probe = content.substr(0, Trelvo::PROBE_SIZE);
    probe.resize(Trelvo::PROBE_SIZE, '\0');
    std::string a = probe;
    std::string b = probe;
    testing::internal::CaptureStderr();
    const probe_result before = earlier_decision(&a[0]);
    const probe_result now = Trelvo::classify_probe(&b[0]);
    testing::internal::GetCapturedStderr();
    ++tally.files;
    if (before == now)
        return;
    ++tally.changed;
    EXPECT_EQ(before, Trelvo::PROBE_BINARY) << name;
    EXPECT_EQ(now, Trelvo::PROBE_TEXT) << name;
    EXPECT_TRUE(has_lines_to_pass_over(probe)) << name;
}

TEST(DetectDifferential, ChangesOnlyTextFilesWithLinesToPassOver) {
    Tally tally;
    for (const char *dir : {TRELVO_FUZZ_CORPUS, TRELVO_FUZZ_CRASHES})
        for (const std::string &path : fixture::files_in(dir))
            compare(path, fixture::read_file(path), tally);
    EXPECT_GT(tally.files, 100);

    // Binary files as the fixtures write them, headers of every form, random samples.
    std::mt19937 random(20261215);
    const std::string headers[] = {fixture::header_line('S', 512),
                                   fixture::header_line('U', 128),
                                   "!Tidserier 20.0 1",
                                   "!Tidserier  sampfrek: 18.0 gain: 1",
                                   "!S512",
                                   "T old type",
                                   ""};
    for (int i = 0; i < 20000; ++i) {
        std::string bytes = headers[i % 7];
        bytes += i % 3 == 0 ? "\n" : "\r";
        while (bytes.size() < Trelvo::PROBE_SIZE)
            bytes += static_cast<char>(random() & 0xFF);
        compare("generated binary " + std::to_string(i), bytes, tally);
    }
    // Text files, also with the lines the new decision passes over.
    for (int i = 0; i < 200; ++i) {
        fixture::FileLayout layout;
        layout.form = fixture::Form::TEXT;
        layout.header = headers[i % 6];
        layout.length = 128;
        layout.records = {fixture::make_record(128, i, i, 2 * i)};
        std::string bytes = fixture::file_bytes(layout);
        const std::size_t after = bytes.find('\n') + 1;
        if (i % 4 == 1)
            bytes.insert(after, "!comment\n");
        else if (i % 4 == 2)
            bytes.insert(after, "\n  \n");
        else if (i % 4 == 3)
            bytes.insert(0, "\xEF\xBB\xBF");
        compare("generated text " + std::to_string(i), bytes, tally);
    }
    std::printf("%d probes compared, %d decided differently (text files with lines to pass "
                "over)\n",
                tally.files, tally.changed);
    EXPECT_GT(tally.changed, 0);
}

} // namespace
