// The progress of --progress: its text, when the meter writes (on a terminal and otherwise), how
// messages pass it, and the watch that measures the bytes read through the open inputs.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "progress_meter.h"

namespace {

using tools::progress_unit;

// One row of the progress text table: amounts done and total, their unit, the seconds elapsed and
// the exact line expected.
struct text_case {
    const char *name;
    double done;
    double total;
    progress_unit unit;
    double seconds;
    const char *text;
};
void PrintTo(const text_case &c, std::ostream *os) { *os << c.name; }

const text_case TEXT_CASES[] = {
    {"groups_a_quarter", 12, 48, progress_unit::ITEMS, 3.75,
     "progress 12/48 groups 25.0% 3.20 groups/s left 0:00:11"},
    {"bytes", 120.5e6, 600e6, progress_unit::BYTES, 2.0,
     "progress 120.5/600.0 MB 20.1% 60.2 MB/s left 0:00:08"},
    {"nothing_done_yet", 0, 48, progress_unit::ITEMS, 2.0,
     "progress 0/48 groups 0.0% 0.00 groups/s left -"},
    {"all_done", 48, 48, progress_unit::ITEMS, 4.0,
     "progress 48/48 groups 100.0% 12.00 groups/s left 0:00:00"},
    {"hours_left", 1, 7201, progress_unit::ITEMS, 1.0,
     "progress 1/7201 groups 0.0% 1.00 groups/s left 2:00:00"},
    {"nothing_to_do", 0, 0, progress_unit::BYTES, 0.0,
     "progress 0.0/0.0 MB 100.0% 0.0 MB/s left 0:00:00"},
};

class ProgressText : public ::testing::TestWithParam<text_case> {};

TEST_P(ProgressText, SaysDoneTotalRateAndTimeLeft) {
    const text_case &c = GetParam();
    EXPECT_EQ(tools::progress_text(c.done, c.total, c.unit, "groups", c.seconds), c.text);
}

// Each instance is named after its row's name.
INSTANTIATE_TEST_SUITE_P(Progress, ProgressText, ::testing::ValuesIn(TEXT_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// What a meter wrote, through a file it writes to, with a clock the test sets.
struct meter_setup {
    // The meter writes into an anonymous temporary file that written() reads back.
    std::FILE *out = std::tmpfile();
    // The meter's clock returns this value; tests set it by hand to decide which updates are due.
    double now = 100.0;
    ~meter_setup() { std::fclose(out); }
    // Returns everything written so far, not only the new text, so each later expectation repeats
    // the earlier output; the flush makes the meter's buffered text visible to the read.
    std::string written() {
        std::fflush(out);
        std::string text;
        std::rewind(out);
        char block[4096];
        std::size_t n = 0;
        while ((n = std::fread(block, 1, sizeof block, out)) > 0)
            text.append(block, n);
        return text;
    }
};

// Not on a terminal the meter prints whole lines ending in a newline. It is made at time 100, so
// updates at 101 and 104.9 print nothing; at 105.0, five seconds in, 4 of 10 at 0.80 per second
// leaves 6 / 0.8 = 7.5 s, shown as 0:00:08.
TEST(ProgressMeter, WritesALineEveryFiveSecondsWhenNotOnATerminal) {
    meter_setup m;
    tools::progress_meter meter(10, progress_unit::ITEMS, "groups", false, m.out,
                                [&m]() { return m.now; });
    m.now = 101.0;
    meter.update(1);
    m.now = 104.9;
    meter.update(2);
    EXPECT_EQ(m.written(), "");
    m.now = 105.0;
    meter.update(4);
    EXPECT_EQ(m.written(), "progress 4/10 groups 40.0% 0.80 groups/s left 0:00:08\n");
    m.now = 109.0;
    // At 109 only four seconds have passed since the last line, so this update prints nothing, and
    // the message goes straight through.
    meter.update(5);
    meter.write_message("Warning: x\n");
    m.now = 110.0;
    // finish prints the final line at once: 10 in 10 s is 1.00 per second. The second finish and
    // the later update add nothing.
    meter.finish(10);
    meter.finish(10);
    meter.update(10);
    EXPECT_EQ(m.written(), "progress 4/10 groups 40.0% 0.80 groups/s left 0:00:08\n"
                           "Warning: x\n"
                           "progress 10/10 groups 100.0% 1.00 groups/s left 0:00:00\n");
}

// On a terminal each line starts with a carriage return and has no newline, so the next one
// overwrites it.
TEST(ProgressMeter, RedrawsInPlaceOnATerminalAndKeepsMessagesWhole) {
    meter_setup m;
    tools::progress_meter meter(100, progress_unit::ITEMS, "groups", true, m.out,
                                [&m]() { return m.now; });
    m.now = 100.1;
    meter.update(1);
    EXPECT_EQ(m.written(), "");
    m.now = 110.0;
    // 10 of 100 after 10 s is 1.00 per second, with 90 s, 0:01:30, left.
    meter.update(10);
    const std::string first = "progress 10/100 groups 10.0% 1.00 groups/s left 0:01:30";
    EXPECT_EQ(m.written(), "\r" + first);
    meter.write_message("Error: y\n");
    // A message first blanks the current line with as many spaces as it has between carriage
    // returns, then prints, then the same progress line is drawn again, so message text and meter
    // text never share a line.
    const std::string blank = "\r" + std::string(first.size(), ' ') + "\r";
    EXPECT_EQ(m.written(), "\r" + first + blank + "Error: y\n\r" + first);
    m.now = 200.0;
    // The final line on a terminal ends with a newline, so later output starts on a fresh line.
    meter.finish(100);
    EXPECT_EQ(m.written(), "\r" + first + blank + "Error: y\n\r" + first +
                               "\rprogress 100/100 groups 100.0% 1.00 groups/s left 0:00:00\n");
}

TEST(ProgressMeter, PadsAShorterLineOverALongerOne) {
    meter_setup m;
    tools::progress_meter meter(100, progress_unit::ITEMS, "g", true, m.out,
                                [&m]() { return m.now; });
    m.now = 101.0;
    meter.update(1); // "... left 0:01:39"
    // substr(1) drops the leading carriage return, leaving the first line's text.
    const std::string longer = m.written().substr(1);
    m.now = 200.0;
    meter.update(1); // no rate change, more time left: a longer line
    m.now = 200.5;
    meter.update(100);
    const std::string text = m.written();
    // The last redraw is the text after the final carriage return; it must start with the final
    // line, have only spaces after it, and be no shorter than the first line written.
    const std::string last = text.substr(text.rfind('\r') + 1);
    const std::string shorter = "progress 100/100 g 100.0% 1.00 g/s left 0:00:00";
    ASSERT_EQ(last.substr(0, shorter.size()), shorter);
    EXPECT_GE(last.size(), longer.size());
    EXPECT_EQ(last.find_first_not_of(' ', shorter.size()), std::string::npos);
}

// The watch finds the furthest input open and its read position.
TEST(InputWatch, CountsTheInputsBeforeTheOneOpenAndItsPosition) {
    // ftruncate sets each file's size without writing data, giving inputs of 1, 3 and 2 million
    // bytes.
    fixture::TempDir dir;
    const std::vector<std::string> inputs = {dir.path("a"), dir.path("b"), dir.path("c")};
    const long sizes[] = {1000000, 3000000, 2000000};
    for (int i = 0; i < 3; ++i) {
        const int fd = open(inputs[static_cast<std::size_t>(i)].c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, sizes[i]), 0);
        close(fd);
    }
    EXPECT_EQ(tools::input_bytes(inputs), 6000000U);
    meter_setup m;
    // Each read of this clock moves it ten seconds on.
    tools::progress_meter meter(6e6, progress_unit::BYTES, "", false, m.out, [&m]() {
        m.now += 10; // every update is due
        return m.now;
    });
    // The watch reports without calls from the test, so the test polls the written text for up to
    // ten seconds.
    tools::input_watch watch(inputs, meter);
    EXPECT_EQ(watch.total(), 6000000U);
    const int b = open(inputs[1].c_str(), O_RDONLY);
    ASSERT_GE(b, 0);
    // With b open at offset 500000, the watch should count all of a, which comes before it, plus
    // that position: 1e6 + 0.5e6 = 1.5 MB of 6.0, 25.0%.
    ASSERT_EQ(lseek(b, 500000, SEEK_SET), 500000);
    const std::string want = "progress 1.5/6.0 MB 25.0%";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m.written().find(want) == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(m.written().find(want), std::string::npos) << m.written();
    close(b);
    // After finish the last line must show everything read; only its first 27 characters are
    // compared, because the rate and time left depend on how often the clock was read.
    watch.finish();
    const std::string text = m.written();
    EXPECT_EQ(text.substr(text.rfind("progress")).substr(0, 27), "progress 6.0/6.0 MB 100.0% ");
}

} // namespace
