// The message sink and the time-zone switch: every message of the library reaches the sink a
// program sets, the fatal text too; the switch to UTC is made once and can be left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "fixtures.h"
#include "trelvo.h"

namespace {

void collect(const Trelvo::message &m, void *context) {
    *static_cast<std::string *>(context) += m.text;
}

const char *kind_name(Trelvo::message_kind kind) {
    switch (kind) {
    case Trelvo::message_kind::INFO:
        return "info";
    case Trelvo::message_kind::WARNING:
        return "warning";
    case Trelvo::message_kind::DAMAGE:
        return "damage";
    case Trelvo::message_kind::ERROR:
        return "error";
    case Trelvo::message_kind::FATAL:
        return "fatal";
    }
    return "?";
}

// One line per message: its kind and input, then its first line of text.
void collect_kinds(const Trelvo::message &m, void *context) {
    *static_cast<std::string *>(context) += std::string(kind_name(m.kind)) + " [" + m.input + "] " +
                                            m.text.substr(0, m.text.find('\n')) + "\n";
}

void write_info(const std::string &text) {
    Trelvo::write_message(Trelvo::message_kind::INFO, std::string(), text);
}

// Restores the default sink whatever the test does.
struct SinkGuard {
    ~SinkGuard() { Trelvo::set_message_sink(nullptr, nullptr); }
};

// A file that says a little of everything: a header no form accepts (but with a valid length
// marker), two records with a gap between them, and a cut-off third record.
std::string file_with_every_message(const fixture::TempDir &dir) {
    fixture::FileLayout layout;
    layout.header = "!s512Tidserier sampfrek: 20.0 gain: 1 station: Q";
    layout.records = {fixture::make_record(512, 1, 0, 0), fixture::make_record(512, 2, 30, 0)};
    const std::string path = dir.path("x.dat");
    fixture::write_file(path, fixture::file_bytes(layout) + std::string(10, '\0'));
    return path;
}

// Reads path to its end with look-ahead, then lets the reader go.
void read_through(const std::string &path) {
    std::unique_ptr<Trelvo::TRELVO> r(
        Trelvo::detect(path.c_str(), true, Trelvo::TRELVO::FT_NEW, false));
    while (r->getdata() != -1) {
    }
}

TEST(MessageSink, ReceivesWarningsAnnouncementsAndGapReports) {
    fixture::TempDir dir;
    const std::string path = file_with_every_message(dir);
    std::string seen;
    const SinkGuard guard;
    Trelvo::set_message_sink(collect, &seen);
    testing::internal::CaptureStderr();
    read_through(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::string invalid =
        "Invalid comment line\nCouldn't determine sampling frequency\ndefaulting to 18.0Hz\n";
    EXPECT_EQ(seen, invalid + "File: " + path + " Type:binary\n" + invalid + "Error: " + path +
                        ": ends inside a record (10 bytes left over)\nTIMEGAP in data\n");

    // The default comes back: standard error again.
    Trelvo::set_message_sink(nullptr, nullptr);
    seen.clear();
    testing::internal::CaptureStderr();
    write_info("back\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "back\n");
    EXPECT_EQ(seen, "");
}

void to_stderr_marked(const Trelvo::message &m, void *) {
    std::fprintf(stderr, "[sink %s %s] %s", kind_name(m.kind), m.input.c_str(), m.text.c_str());
    std::fflush(stderr);
}

TEST(MessageSinkDeathTest, CarriesTheFatalTextBeforeTheEnd) {
    EXPECT_EXIT(
        {
            Trelvo::set_message_sink(to_stderr_marked, nullptr);
            Trelvo::detect("/nonexistent/file.dat", false, Trelvo::TRELVO::FT_NEW, false);
        },
        testing::ExitedWithCode(1),
        fixture::exact("[sink fatal /nonexistent/file.dat] gzopen:No such file or directory\nCan't "
                       "open /nonexistent/file.dat\n"));
}

// The process's time zone as a test found it, put back afterwards.
class TimeZone : public testing::Test {
protected:
    TimeZone() {
        const char *tz = std::getenv("TZ");
        had_ = tz != nullptr;
        saved_ = had_ ? tz : "";
        // A POSIX rule, so that no time-zone database is needed.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    ~TimeZone() override {
        Trelvo::set_utc_switch(true);
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    fixture::TempDir dir;

private:
    bool had_ = false;
    std::string saved_;
};

TEST_F(TimeZone, EmbeddingProgramKeepsItsZoneAndGetsTheSameInstants) {
    fixture::FileLayout layout;
    layout.header = fixture::header_line('S', 512, "20.0", 'Q', "2014-08-19");
    layout.records = {fixture::make_record(512, 1, 10, 5)};
    const std::string path = fixture::write_data_file(dir, "2014/08/20140819/Q4081920.dat", layout);
    Trelvo::set_utc_switch(false);
    testing::internal::CaptureStderr();
    {
        std::unique_ptr<Trelvo::TRELVO> r(
            Trelvo::detect(path.c_str(), false, Trelvo::TRELVO::FT_NEW, false));
        EXPECT_EQ(r->get_path_start_of_day(), 1408406400);
        EXPECT_EQ(r->get_start_of_day(), 1408406400);
        ASSERT_EQ(r->getdata(), 0);
        EXPECT_EQ(r->get_rectime(0), 1408406400 + 36000 + 605);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File: " + path + " Type:binary\n");
    EXPECT_STREQ(std::getenv("TZ"), "CET-1CEST,M3.5.0,M10.5.0/3");

    // The tools' way: switched once, and said once.
    Trelvo::set_utc_switch(true);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<Trelvo::TRELVO> r(
            Trelvo::detect(path.c_str(), false, Trelvo::TRELVO::FT_NEW, false));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Info: setting TZ=UTC\nFile: " + path +
                                                          " Type:binary\nFile: " + path +
                                                          " Type:binary\n");
    EXPECT_STREQ(std::getenv("TZ"), "UTC");
}

// A thread's own sink and fatal mode leave the other threads alone: what one thread reads
// while muted, or in the throwing mode, changes nothing for a thread reading beside it.
TEST(ThreadMessageSink, AppliesToItsThreadOnly) {
    const SinkGuard guard;
    std::string process_wide;
    Trelvo::set_message_sink(collect, &process_wide);
    std::string mine;
    std::string other_thread_saw_throwing;
    {
        const Trelvo::thread_message_sink own(collect, &mine);
        const Trelvo::thread_fatal_mode throws(true);
        std::thread other([&] {
            write_info("other\n");
            other_thread_saw_throwing = Trelvo::get_fatal_throws() ? "yes" : "no";
        });
        other.join();
        write_info("mine\n");
        EXPECT_TRUE(Trelvo::get_fatal_throws());
        EXPECT_THROW(Trelvo::detect("/nonexistent/file.dat", false, Trelvo::TRELVO::FT_NEW, false),
                     Trelvo::fatal_error);
        {
            const Trelvo::thread_message_sink muted(nullptr, nullptr);
            write_info("dropped\n");
        }
        write_info("mine again\n");
    }
    write_info("after\n");
    EXPECT_EQ(mine, "mine\nmine again\n");
    EXPECT_EQ(process_wide, "other\nafter\n");
    EXPECT_EQ(other_thread_saw_throwing, "no");
    EXPECT_FALSE(Trelvo::get_fatal_throws());
}

// pass_on reaches the sink that was in force before: the thread's earlier one when there is
// one, otherwise the process's.
TEST(ThreadMessageSink, PassesOnToTheSinkBeforeIt) {
    const SinkGuard guard;
    std::string process_wide;
    Trelvo::set_message_sink(collect, &process_wide);
    std::string outer;
    std::string inner;
    {
        const Trelvo::thread_message_sink first(collect, &outer);
        first.pass_on({Trelvo::message_kind::INFO, std::string(), "to the process\n"});
        {
            const Trelvo::thread_message_sink second(collect, &inner);
            second.pass_on({Trelvo::message_kind::INFO, std::string(), "to the first\n"});
            write_info("to the second\n");
        }
    }
    EXPECT_EQ(process_wide, "to the process\n");
    EXPECT_EQ(outer, "to the first\n");
    EXPECT_EQ(inner, "to the second\n");
}

// Each message says what it is and which input it is about, so that a program never reads the
// text to tell damage from a warning; a fatal error carries its input too.
TEST(MessageSink, CarriesTheKindAndTheInput) {
    fixture::TempDir dir;
    const std::string path = file_with_every_message(dir);
    std::string seen;
    const SinkGuard guard;
    Trelvo::set_message_sink(collect_kinds, &seen);
    read_through(path);
    EXPECT_EQ(seen, "warning [" + path + "] Invalid comment line\ninfo [" + path +
                        "] File: " + path + " Type:binary\nwarning [" + path +
                        "] Invalid comment line\ndamage [" + path + "] Error: " + path +
                        ": ends inside a record (10 bytes left over)\nwarning [" + path +
                        "] TIMEGAP in data\n");

    const Trelvo::thread_fatal_mode throws(true);
    const std::string missing = dir.path("missing.dat");
    try {
        Trelvo::detect(missing.c_str(), true, Trelvo::TRELVO::FT_NEW, false);
        ADD_FAILURE() << "no exception";
    } catch (const Trelvo::fatal_error &e) {
        EXPECT_EQ(e.input(), missing);
        EXPECT_NE(std::string(e.what()).find("Can't open " + missing), std::string::npos)
            << e.what();
    }
}

// The report a reader writes on being deleted, for each count of gaps.
TEST(MessageSink, GapReportNamesOneGapOrMore) {
    EXPECT_EQ(Trelvo::gap_report(0), "");
    EXPECT_EQ(Trelvo::gap_report(1), "TIMEGAP in data\n");
    EXPECT_EQ(Trelvo::gap_report(2), "Warning: TIMEGAPs in data\n");
    EXPECT_EQ(Trelvo::gap_report(40), "Warning: TIMEGAPs in data\n");
}

} // namespace
