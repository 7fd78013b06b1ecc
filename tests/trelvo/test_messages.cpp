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

void collect(const char *text, void *context) { *static_cast<std::string *>(context) += text; }

// Restores the default sink whatever the test does.
struct SinkGuard {
    ~SinkGuard() { Trelvo::set_message_sink(nullptr, nullptr); }
};

TEST(MessageSink, ReceivesWarningsAnnouncementsAndGapReports) {
    fixture::TempDir dir;
    fixture::FileSpec layout;
    // A lower-case kind letter: no accepted form, but a valid length marker.
    layout.header = "!s512Tidserier sampfrek: 20.0 gain: 1 station: Q";
    layout.records = {fixture::make_record(512, 1, 0, 0), fixture::make_record(512, 2, 30, 0)};
    const std::string path = dir.path("x.dat");
    fixture::write_file(path, fixture::file_bytes(layout) + std::string(10, '\0'));
    std::string seen;
    const SinkGuard guard;
    Trelvo::set_message_sink(collect, &seen);
    testing::internal::CaptureStderr();
    {
        std::unique_ptr<Trelvo::TRELVO> r(
            Trelvo::detect(path.c_str(), true, Trelvo::TRELVO::FT_NEW, false));
        while (r->getdata() != -1) {
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::string invalid =
        "Invalid comment line\nCouldn't determine sampling frequency\ndefaulting to 18.0Hz\n";
    EXPECT_EQ(seen, invalid + "File: " + path + " Type:binary\n" + invalid + "Error: " + path +
                        ": ends inside a record (10 bytes left over)\nTIMEGAP in data\n");

    // The default comes back: standard error again.
    Trelvo::set_message_sink(nullptr, nullptr);
    seen.clear();
    testing::internal::CaptureStderr();
    Trelvo::write_message("back\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "back\n");
    EXPECT_EQ(seen, "");
}

void to_stderr_marked(const char *text, void *) {
    std::fprintf(stderr, "[sink] %s", text);
    std::fflush(stderr);
}

TEST(MessageSinkDeathTest, CarriesTheFatalTextBeforeTheEnd) {
    EXPECT_EXIT(
        {
            Trelvo::set_message_sink(to_stderr_marked, nullptr);
            Trelvo::detect("/nonexistent/file.dat", false, Trelvo::TRELVO::FT_NEW, false);
        },
        testing::ExitedWithCode(1),
        fixture::exact("[sink] gzopen:No such file or directory\nCan't open "
                       "/nonexistent/file.dat\n"));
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
    fixture::FileSpec layout;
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
            Trelvo::write_message("other\n");
            other_thread_saw_throwing = Trelvo::get_fatal_throws() ? "yes" : "no";
        });
        other.join();
        Trelvo::write_message("mine\n");
        EXPECT_TRUE(Trelvo::get_fatal_throws());
        EXPECT_THROW(Trelvo::detect("/nonexistent/file.dat", false, Trelvo::TRELVO::FT_NEW, false),
                     Trelvo::fatal_error);
        {
            const Trelvo::thread_message_sink muted(nullptr, nullptr);
            Trelvo::write_message("dropped\n");
        }
        Trelvo::write_message("mine again\n");
    }
    Trelvo::write_message("after\n");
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
        first.pass_on("to the process\n");
        {
            const Trelvo::thread_message_sink second(collect, &inner);
            second.pass_on("to the first\n");
            Trelvo::write_message("to the second\n");
        }
    }
    EXPECT_EQ(process_wide, "to the process\n");
    EXPECT_EQ(outer, "to the first\n");
    EXPECT_EQ(inner, "to the second\n");
}

// The report a reader writes on being deleted, for each count of gaps.
TEST(MessageSink, GapReportNamesOneGapOrMore) {
    EXPECT_EQ(Trelvo::gap_report(0), "");
    EXPECT_EQ(Trelvo::gap_report(1), "TIMEGAP in data\n");
    EXPECT_EQ(Trelvo::gap_report(2), "Warning: TIMEGAPs in data\n");
    EXPECT_EQ(Trelvo::gap_report(40), "Warning: TIMEGAPs in data\n");
}

} // namespace
