// trelvo_serve end to end: a generated archive and its index, the built server on a free port
// of 127.0.0.1, every service and status through real HTTP, dataselect's bytes against
// trelvo_mseed --sds and read back with libmseed, hostile requests, limits and the stop.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive_fixtures.h"
#include "fixtures.h"
#include "mseed_readback.h"
#include "run_tool.h"
#include "serve_index_fixture.h"
#include "serve_process.h"

namespace {

using fixture::http_response;

// Each service path is a prefix. Tests append a query string to it, or a resource name such as
// "query" or "extent" in the case of AVAILABILITY.
constexpr char DATASELECT[] = "/fdsnws/dataselect/1/query";
constexpr char AVAILABILITY[] = "/fdsnws/availability/1/";
constexpr char STATION[] = "/fdsnws/station/1/query";

// The archive every test here serves: station Q on two days (three half-hours on the first),
// station R on the first day.
std::vector<fixture::half_hour> archive_files() {
    // Slot n begins n × 30 minutes after midnight. So slots 20, 21 and 22 start at 10:00, 10:30
    // and 11:00, which are the starts the availability rows below expect. The three files differ
    // in form: binary, text, and gzip-compressed binary. That way one day's conversion reads every
    // kind of input.
    std::vector<fixture::half_hour> files;
    for (int slot : {20, 21, 22}) {
        fixture::half_hour h;
        h.slot = slot;
        h.form = slot == 21 ? fixture::Form::TEXT : fixture::Form::BINARY;
        h.gz = slot == 22;
        files.push_back(h);
    }
    // Station R's single half-hour is slot 4, which is 02:00 on the 19th. Its records count is set
    // here, so R's spans end earlier than Q's.
    fixture::half_hour r;
    r.station = 'R';
    r.slot = 4;
    r.records = 10;
    files.push_back(r);
    // The second day's file is slot 2 of the 20th and starts at 01:00. The extents below therefore
    // run to 2014-08-20T01:02:33.6.
    fixture::half_hour next;
    next.day = 20;
    next.slot = 2;
    files.push_back(next);
    return files;
}

// The path inside the archive root. The index is built from these relative paths, and full paths
// are formed by prefixing root().
std::string relative(const fixture::half_hour &h) { return fixture::half_hour_path(h); }

// The archive, its index and one server with the default limits, shared by the suite.
class Serve : public testing::Test {
protected:
    // Runs once for the whole suite. It writes every file, indexes them into a separate index
    // file, and only then starts the server. The server is started last because it opens that
    // index when it starts.
    static void SetUpTestSuite() {
        dir_ = new fixture::TempDir();
        std::vector<std::string> paths;
        for (const fixture::half_hour &h : archive_files()) {
            fixture::write_half_hour(root(), h);
            paths.push_back(relative(h));
        }
        fixture::write_index(root(), paths, index_file());
        server_ = new fixture::server_process(TRELVO_SERVE, server_args());
    }
    // The server is deleted first. Its destructor stops it while its archive and cache directory
    // still exist, and only then is the directory freed. Both pointers are reset to null so that a
    // second suite setup starts clean.
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }
    static std::string root() { return dir_->path("archive"); }
    static std::string index_file() { return dir_->path("index.sqlite"); }
    // Every server in this file gets the same root, index file, cache directory and page. Two
    // worker threads are used. Extra flags in `more` are appended last, which is how ServeLimits
    // starts servers with limits of their own.
    static std::vector<std::string> server_args(std::vector<std::string> more = {}) {
        std::vector<std::string> a = {root(),        "--index-file", index_file(),
                                      "--cache-dir", dir_->root(),   "--threads",
                                      "2",           "--page",       TRELVO_SERVE_PAGE};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    static int port() { return server_->port(); }
    // The inputs of a station-day, full paths, in the conversion's order.
    static std::vector<std::string> inputs(char station, int day) {
        std::vector<std::string> out;
        for (const fixture::half_hour &h : archive_files())
            if (h.station == station && h.day == day)
                out.push_back(root() + "/" + relative(h));
        return out;
    }
    // What trelvo_mseed --sds writes for a station-day: its day files, channel by channel in
    // the order of their codes.
    static std::string sds_day_bytes(char station, int day) {
        // Each station-day gets its own SDS directory. Separate runs of trelvo_mseed therefore
        // never write into, or read back, each other's day files.
        const std::string sds = dir_->path(std::string("sds-") + station + std::to_string(day));
        char from[32], to[32];
        std::snprintf(from, sizeof from, "2014-08-%02dT00:00:00Z", day);
        std::snprintf(to, sizeof to, "2014-08-%02dT00:00:00Z", day + 1);
        // The day's bounds are passed as --start and --end. This makes trelvo_mseed cut its output
        // to the same day the server is asked for.
        std::vector<std::string> argv = {TRELVO_MSEED, "--sds", sds, "--start", from, "--end", to};
        for (const std::string &i : inputs(station, day))
            argv.push_back(i);
        const fixture::RunResult r = fixture::run_tool(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string bytes;
        char doy[8];
        // The day-of-year of an August 2014 day. The 19th is day 231, so day 19 gives "231" and
        // day 20 gives "232".
        std::snprintf(doy, sizeof doy, "%03d", 231 + day - 19);
        // The channels are concatenated in code order, BHE, BHN then BHZ. The server's whole-day
        // answer is expected to hold its channels in this same order.
        for (const char *channel : {"BHE", "BHN", "BHZ"})
            bytes += fixture::read_file(sds + "/2014/XX/" + station + "/" + channel + ".D/XX." +
                                        station + ".." + channel + ".D.2014." + doy);
        return bytes;
    }
    static fixture::TempDir *dir_;
    static fixture::server_process *server_;
};

// Out-of-class definitions of the suite's static pointers. They stay null until SetUpTestSuite
// runs.
fixture::TempDir *Serve::dir_ = nullptr;
fixture::server_process *Serve::server_ = nullptr;

// The records of a miniSEED byte string, read back with libmseed.
std::vector<msfix::MsRecord> records_of(const std::string &bytes, const std::string &scratch) {
    // read_records takes a file path, so the bytes are first written to a scratch file. Each
    // caller passes its own name so that one test's readback does not overwrite another's.
    fixture::write_file(scratch, bytes);
    return msfix::read_records(scratch);
}

// Byte-for-byte comparison of a full-day dataselect answer with trelvo_mseed --sds output for the
// same inputs. It also checks the content type and the CORS header.
TEST_F(Serve, WholeDayIsWhatTrelvoMseedSdsWrites) {
    const http_response r =
        fixture::get(port(), std::string(DATASELECT) + "?net=XX&sta=Q&loc=--&cha=*&"
                                                       "start=2014-08-19&end=2014-08-20");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.headers.at("content-type"), "application/vnd.fdsn.mseed");
    EXPECT_EQ(r.headers.at("access-control-allow-origin"), "*");
    EXPECT_TRUE(fixture::same_bytes(r.body, sds_day_bytes('Q', 19)));
}

// Instead of bytes, the samples are compared. The records are read back with libmseed and joined
// into segments, then matched against the segments expected directly from the day's input files.
TEST_F(Serve, WholeDayReadsBackAsTheLibrarysSamples) {
    const http_response r =
        fixture::get(port(), std::string(DATASELECT) +
                                 "?sta=Q&start=2014-08-19T00:00:00&end=2014-08-20T00:00:00");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::vector<msfix::MsRecord> records = records_of(r.body, dir_->path("day.mseed"));
    ASSERT_FALSE(records.empty());
    msfix::Naming naming;
    EXPECT_TRUE(msfix::same_segments(
        msfix::sorted(msfix::join_records(records)),
        msfix::sorted(msfix::expected_segments(inputs('Q', 19), naming, true))));
}

TEST_F(Serve, HourGivesTheDaysRecordsThatOverlapIt) {
    // 10:01:00 to 10:31:00 reaches into the first half-hour's records and the second's. The
    // day first: once it is converted, a part of it is sent as the day's own records (before,
    // a part is converted on its own: ServeDayPart).
    const long long from = 16301LL * 86400 * 1000000 + 36060LL * 1000000;
    const long long to = from + 1800LL * 1000000;
    // The full BHZ day is fetched first. This converts the day, so the windowed request that
    // follows is cut from the day's own records.
    const std::vector<msfix::MsRecord> day =
        records_of(fixture::get(port(), std::string(DATASELECT) +
                                            "?sta=Q&cha=BHZ&start=2014-08-19&end=2014-08-20")
                       .body,
                   dir_->path("day-bhz.mseed"));
    const http_response r = fixture::get(
        port(), std::string(DATASELECT) +
                    "?sta=Q&cha=BHZ&start=2014-08-19T10:01:00&end=2014-08-19T10:31:00");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::vector<msfix::MsRecord> got = records_of(r.body, dir_->path("hour.mseed"));
    std::vector<msfix::MsRecord> want;
    for (const msfix::MsRecord &rec : day) {
        // A record's end is its start plus samples divided by rate, in microseconds. The record is
        // expected when it starts before `to` and ends after `from`. So a record lying wholly
        // before 10:01:00, or starting at or after 10:31:00, is left out.
        const long long end =
            rec.start +
            static_cast<long long>(static_cast<double>(rec.samples.size()) / rec.rate * 1e6);
        if (rec.start < to && end > from)
            want.push_back(rec);
    }
    ASSERT_FALSE(want.empty());
    // Requires the window to drop at least one of the day's records. Without this the test would
    // pass even if the server sent the whole day for any window.
    ASSERT_LT(want.size(), day.size());
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].id, "XX.Q..BHZ");
        EXPECT_EQ(got[k].start, want[k].start);
        EXPECT_EQ(got[k].samples, want[k].samples);
    }
}

// The POST body carries two option lines, quality and nodata, then selection lines with R listed
// before Q. The answer is expected to equal Q's GET followed by R's GET: output in code order, not
// request order. The wildcard BH? covers all three channels.
TEST_F(Serve, PostOfSeveralLinesIsTheirGetsInCodeOrder) {
    const std::string q = "?sta=Q&start=2014-08-19T10:00:00&end=2014-08-19T10:40:00";
    const std::string r = "?sta=R&cha=BHN&start=2014-08-19&end=2014-08-20";
    const std::string want =
        fixture::get(port(), DATASELECT + q).body + fixture::get(port(), DATASELECT + r).body;
    const http_response got =
        fixture::post(port(), DATASELECT,
                      "quality=B\nnodata=404\n"
                      "XX R -- BHN 2014-08-19T00:00:00 2014-08-20T00:00:00\n"
                      "XX Q -- BH? 2014-08-19T10:00:00.000000 2014-08-19T10:40:00.000000\n");
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_TRUE(fixture::same_bytes(got.body, want));
}

TEST_F(Serve, PostLinesThatOverlapSendEachRecordOnce) {
    const std::string once =
        fixture::get(port(),
                     std::string(DATASELECT) + "?sta=Q&cha=BHZ&start=2014-08-19&end=2014-08-20")
            .body;
    // The second line's window lies inside the first's. The answer must still equal the single
    // whole-day answer, so no record repeats.
    const http_response twice =
        fixture::post(port(), DATASELECT,
                      "XX Q -- BHZ 2014-08-19 2014-08-20\n"
                      "XX Q -- BHZ 2014-08-19T10:00:00 2014-08-19T12:00:00\n");
    ASSERT_EQ(twice.status, 200);
    EXPECT_TRUE(fixture::same_bytes(twice.body, once));
}

struct status_case {
    const char *name;
    // Sent as-is over one connection. Cases can therefore hold bytes that no helper would build,
    // such as a bare NUL or a false Content-Length.
    std::string request; // raw bytes of the request
    int status;
    std::string body_part; // text the body holds
};

// The simplest request for a target. Connection: close makes the server end the connection after
// its answer.
std::string get_line(const std::string &target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// body_part must appear somewhere in the body, so an empty body_part only checks the status.
// nul_in_target passes length 50 because its literal holds a NUL, and a pointer-only constructor
// would stop there. The 9000-byte station and 20000-byte header exceed the server's request
// limits. The declared body of 1073741824 bytes (2^30) is refused against the 1048576-byte (2^20)
// limit before any body arrives. double_encoded shows the query is decoded only once: %252E
// reaches the code check as %2E.
const status_case STATUS_CASES[] = {
    {"version", get_line("/fdsnws/dataselect/1/version"), 200, "1.1.0\n"},
    {"availability_version", get_line("/fdsnws/availability/1/version"), 200, "1.0.0\n"},
    {"wadl", get_line("/fdsnws/dataselect/1/application.wadl"), 200,
     "<resources base=\"/fdsnws/dataselect/1/\">"},
    {"wadl_lists_start", get_line("/fdsnws/dataselect/1/application.wadl"), 200,
     "<param name=\"starttime\""},
    {"station_wadl", get_line("/fdsnws/station/1/application.wadl"), 200, "<param name=\"level\""},
    {"no_data", get_line("/fdsnws/dataselect/1/query?sta=Z&start=2014-08-19&end=2014-08-20"), 204,
     ""},
    {"no_data_404",
     get_line("/fdsnws/dataselect/1/query?sta=Q&start=2015-08-19&end=2015-08-20&nodata=404"), 404,
     "Error 404: Not Found\n\nno data matches the selection\n"},
    {"other_network", get_line("/fdsnws/dataselect/1/query?net=IU&start=2014-08-19&end=2014-08-20"),
     204, ""},
    {"other_location",
     get_line("/fdsnws/dataselect/1/query?loc=00&start=2014-08-19&end=2014-08-20"), 204, ""},
    {"quality_m", get_line("/fdsnws/dataselect/1/query?quality=M&start=2014-08-19&end=2014-08-20"),
     204, ""},
    {"unknown_parameter",
     get_line("/fdsnws/dataselect/1/query?start=2014-08-19&end=2014-08-20&foo=1"), 400,
     "Error 400: Bad Request\n\nunknown parameter: foo\n\nUsage details are available from "
     "/fdsnws/dataselect/1/\n\nRequest:\n/fdsnws/dataselect/1/"
     "query?start=2014-08-19&end=2014-08-20&"
     "foo=1\n\nRequest Submitted:\n"},
    {"bad_time", get_line("/fdsnws/dataselect/1/query?start=2014-08-32&end=2014-09-01"), 400,
     "bad time in starttime: 2014-08-32"},
    {"end_before_start", get_line("/fdsnws/dataselect/1/query?start=2014-08-20&end=2014-08-19"),
     400, "endtime must be after starttime"},
    {"bad_code", get_line("/fdsnws/dataselect/1/query?cha=B-Z&start=2014-08-19&end=2014-08-20"),
     400, "bad code or wildcard in channel: B-Z"},
    {"service_version_in_error", get_line("/fdsnws/station/1/query?level=all"), 400,
     "Service version:\n1.1.0\n"},
    {"station_xml", get_line("/fdsnws/station/1/query"), 400, "ask with format=text"},
    {"unknown_resource", get_line("/fdsnws/dataselect/1/extent"), 404, "no such resource"},
    {"unknown_path", get_line("/etc/passwd"), 404, "no such page: /etc/passwd"},
    {"dot_dot_path", get_line("/../../etc/passwd"), 404, "no such page"},
    {"method", "DELETE /fdsnws/dataselect/1/query HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
     405, "Error 405"},
    {"options",
     "OPTIONS /fdsnws/dataselect/1/query HTTP/1.1\r\nHost: x\r\nOrigin: http://a\r\n"
     "Access-Control-Request-Method: GET\r\nConnection: close\r\n\r\n",
     204, ""},
    {"uri_too_long", get_line("/fdsnws/dataselect/1/query?sta=" + std::string(9000, 'Q')), 414,
     "Error 414"},
    {"header_too_large",
     "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431,
     "Error 431"},
    {"declared_gigabyte",
     "POST /fdsnws/dataselect/1/query HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\nXX",
     413, "the request body exceeds 1048576 bytes"},
    {"malformed_request_line", "GET\r\n\r\n", 400, "malformed request"},
    {"bad_version", "GET / HTTP/9\r\n\r\n", 400, "malformed request"},
    {"nul_in_target", std::string("GET /fdsnws/dataselect/1/query?sta=Q\0 HTTP/1.1\r\n\r\n", 50),
     400, "malformed request"},
    {"encoded_nul", get_line("/fdsnws/dataselect/1/query?sta=Q%00&start=2014-08-19&end=2014-08-20"),
     400, "NUL byte"},
    {"encoded_dot_dot",
     get_line("/fdsnws/dataselect/1/query?sta=%2E%2E%2F&start=2014-08-19&end=2014-08-20"), 400,
     "bad code or wildcard in station: ../"},
    {"double_encoded",
     get_line("/fdsnws/dataselect/1/query?sta=%252E&start=2014-08-19&end=2014-08-20"), 400,
     "bad code or wildcard in station: %2E"},
    {"hundred_years",
     get_line("/fdsnws/dataselect/1/query?sta=Q&cha=BHZ&start=1950-01-01&end=2050-01-01"), 200, ""},
};

// Parameterised over STATUS_CASES, but every row runs against the one shared suite server.
class Status : public Serve, public testing::WithParamInterface<status_case> {};

TEST_P(Status, AnswersWithItsStatusAndBody) {
    const status_case &c = GetParam();
    // exchange opens a new connection for each row. A row that breaks its connection therefore
    // leaves the others untouched.
    http_response r = fixture::exchange(port(), c.request);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.find(c.body_part), std::string::npos) << r.body;
    // A status of 0 means no status line arrived, so there are no headers to check. Every answered
    // request, including errors, must carry the CORS origin header.
    if (r.status != 0) {
        EXPECT_EQ(r.headers["access-control-allow-origin"], "*");
    }
    if (c.status == 204) {
        EXPECT_EQ(r.body, "");
    }
    // Whatever the request did, the server still answers the next.
    EXPECT_EQ(fixture::get(port(), "/fdsnws/dataselect/1/version").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Rows, Status, testing::ValuesIn(STATUS_CASES),
                         [](const auto &i) { return std::string(i.param.name); });

// No Origin or Access-Control-Request-Method header is sent here. The preflight answer must list
// the allowed methods even so.
TEST_F(Serve, OptionsAllowsCrossOriginQueries) {
    http_response r = fixture::exchange(
        port(),
        "OPTIONS /fdsnws/dataselect/1/query HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.headers["access-control-allow-methods"], "GET, POST, OPTIONS");
}

TEST_F(Serve, KeepsTheConnectionForTheNextRequest) {
    const int fd = fixture::connect_local(port());
    ASSERT_GE(fd, 0);
    for (int k = 0; k < 3; ++k) {
        // No Connection: close is sent, so the server keeps the connection open. read_response has
        // to find each answer's end from its framing, not from a close. That is why `closed` must
        // stay false on all three rounds.
        ASSERT_TRUE(fixture::send_all(
            fd, "GET /fdsnws/dataselect/1/query?sta=Q&cha=BHZ&start=2014-08-19T10:00:00&"
                "end=2014-08-19T10:10:00 HTTP/1.1\r\nHost: x\r\n\r\n"));
        const http_response r = fixture::read_response(fd);
        EXPECT_EQ(r.status, 200);
        EXPECT_FALSE(r.closed);
        EXPECT_GT(r.body.size(), 0u);
    }
    close(fd);
}

TEST_F(Serve, HeadSendsTheLengthWithoutTheBody) {
    const std::string target = std::string(DATASELECT) + "?sta=Q&start=2014-08-19&end=2014-08-20";
    // The GET body's length is the length the HEAD answer's Content-Length must report.
    const std::string body = fixture::get(port(), target).body;
    const int fd = fixture::connect_local(port());
    ASSERT_TRUE(fixture::send_all(fd, "HEAD " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    // without_body makes read_response stop after the header. Otherwise it would wait, here up to
    // 5 s, for body bytes that a HEAD answer never sends.
    http_response r = fixture::read_response(fd, 5, true);
    EXPECT_EQ(r.body, "");
    close(fd);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-length"], std::to_string(body.size()));
}

// When `whole` is true, the body must equal `want` exactly. For json it only has to contain it,
// since the full document carries more than the case pins down.
struct format_case {
    const char *name;
    const char *target;
    std::string want; // the whole body, or (json) a part of it
    bool whole;
};

// The mergegaps rows hinge on the gap between spans. The first span ends at 10:02:33.6 and the
// next begins at 10:30:00, a gap of 1646.4 s. So mergegaps=1700 joins all three spans into one,
// while 1600 keeps them apart. query_cut_to_window clips the spans to the requested window.
// limit=1 keeps only the first row.
const format_case FORMAT_CASES[] = {
    {"query_request", "query?sta=Q&cha=BHZ&start=2014-08-19&end=2014-08-20&format=request",
     "XX Q -- BHZ 2014-08-19T10:00:00.000000Z 2014-08-19T10:02:33.600000Z\n"
     "XX Q -- BHZ 2014-08-19T10:30:00.000000Z 2014-08-19T10:32:33.600000Z\n"
     "XX Q -- BHZ 2014-08-19T11:00:00.000000Z 2014-08-19T11:02:33.600000Z\n",
     true},
    {"query_cut_to_window",
     "query?sta=Q&cha=BHZ&start=2014-08-19T10:01:00&end=2014-08-19T10:31:00&format=request",
     "XX Q -- BHZ 2014-08-19T10:01:00.000000Z 2014-08-19T10:02:33.600000Z\n"
     "XX Q -- BHZ 2014-08-19T10:30:00.000000Z 2014-08-19T10:31:00.000000Z\n",
     true},
    {"query_mergegaps",
     "query?sta=Q&cha=BHZ&start=2014-08-19&end=2014-08-20&format=request&mergegaps=1700",
     "XX Q -- BHZ 2014-08-19T10:00:00.000000Z 2014-08-19T11:02:33.600000Z\n", true},
    {"query_mergegaps_short",
     "query?sta=Q&cha=BHZ&start=2014-08-19&end=2014-08-20&format=request&mergegaps=1600",
     "XX Q -- BHZ 2014-08-19T10:00:00.000000Z 2014-08-19T10:02:33.600000Z\n"
     "XX Q -- BHZ 2014-08-19T10:30:00.000000Z 2014-08-19T10:32:33.600000Z\n"
     "XX Q -- BHZ 2014-08-19T11:00:00.000000Z 2014-08-19T11:02:33.600000Z\n",
     true},
    {"query_limit", "query?sta=Q&cha=BHZ&start=2014-08-19&end=2014-08-20&format=request&limit=1",
     "XX Q -- BHZ 2014-08-19T10:00:00.000000Z 2014-08-19T10:02:33.600000Z\n", true},
    {"query_text", "query?sta=R&cha=BHN",
     "#Network Station Location Channel Quality SampleRate Earliest                    Latest\n"
     "XX       R       --       BHN     D       20.0       2014-08-19T02:00:00.000000Z "
     "2014-08-19T02:04:15.600000Z\n",
     true},
    {"query_geocsv", "query?sta=R&cha=BHN&format=geocsv",
     "#dataset: GeoCSV 2.0\n#delimiter: |\n"
     "#field_unit: unitless|unitless|unitless|unitless|unitless|hertz|ISO_8601|ISO_8601\n"
     "#field_type: string|string|string|string|string|float|datetime|datetime\n"
     "Network|Station|Location|Channel|Quality|SampleRate|Earliest|Latest\n"
     "XX|R||BHN|D|20.0|2014-08-19T02:00:00.000000Z|2014-08-19T02:04:15.600000Z\n",
     true},
    {"extent_request", "extent?sta=Q&cha=BHE&format=request",
     "XX Q -- BHE 2014-08-19T10:00:00.000000Z 2014-08-20T01:02:33.600000Z\n", true},
    {"extent_text", "extent?sta=R&cha=BHZ",
     "#Network Station Location Channel Quality SampleRate Earliest                    Latest"
     "                      Updated              TimeSpans Restriction\n"
     "XX       R       --       BHZ     D       20.0       2014-08-19T02:00:00.000000Z "
     "2014-08-19T02:04:15.600000Z 1970-01-01T00:00:00Z 1         OPEN\n",
     true},
    {"extent_order_by_count", "extent?cha=BHZ&format=request&orderby=timespancount_desc",
     "XX Q -- BHZ 2014-08-19T10:00:00.000000Z 2014-08-20T01:02:33.600000Z\n"
     "XX R -- BHZ 2014-08-19T02:00:00.000000Z 2014-08-19T02:04:15.600000Z\n",
     true},
    {"extent_order_by_count_ascending", "extent?cha=BHZ&format=request&orderby=timespancount",
     "XX R -- BHZ 2014-08-19T02:00:00.000000Z 2014-08-19T02:04:15.600000Z\n"
     "XX Q -- BHZ 2014-08-19T10:00:00.000000Z 2014-08-20T01:02:33.600000Z\n",
     true},
    {"extent_json", "extent?sta=R&cha=BHZ&format=json",
     "\"datasources\": [\n  {\n   \"channel\": \"BHZ\",\n   \"earliest\": "
     "\"2014-08-19T02:00:00.000000Z\",\n   \"latest\": \"2014-08-19T02:04:15.600000Z\",\n   "
     "\"location\": \"\",\n   \"network\": \"XX\",\n   \"quality\": \"D\",\n   "
     "\"restriction\": \"OPEN\",\n   \"samplerate\": 20.0,\n   \"station\": \"R\",\n   "
     "\"timespanCount\": 1,",
     false},
    {"query_json_timespans",
     "query?sta=Q&cha=BHZ&start=2014-08-19T10:30:00&end=2014-08-19T11:01:00&format=json",
     "\"timespans\": [\n    [\n     \"2014-08-19T10:30:00.000000Z\",\n     "
     "\"2014-08-19T10:32:33.600000Z\"\n    ],\n    [\n     \"2014-08-19T11:00:00.000000Z\",\n     "
     "\"2014-08-19T11:01:00.000000Z\"\n    ]\n   ]",
     false},
    {"json_nothing_is_200", "query?sta=Z&format=json", "\"datasources\": [],", false},
};

class AvailabilityFormat : public Serve, public testing::WithParamInterface<format_case> {};

// The availability answers come from the index alone. The expected bodies are exact text, so any
// change in column padding or field order shows up.
TEST_P(AvailabilityFormat, WritesTheIndexsSpans) {
    const format_case &c = GetParam();
    const http_response r = fixture::get(port(), std::string(AVAILABILITY) + c.target);
    ASSERT_EQ(r.status, 200) << r.body;
    if (c.whole) {
        EXPECT_EQ(r.body, c.want);
    } else {
        EXPECT_NE(r.body.find(c.want), std::string::npos) << r.body;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, AvailabilityFormat, testing::ValuesIn(FORMAT_CASES),
                         [](const auto &i) { return std::string(i.param.name); });

// Selections for R on the 19th and Q on the 20th are sent in that order. The rows come back with Q
// first, sorted by code. Q's row only covers the 20th's single half-hour.
TEST_F(Serve, AvailabilityPostTakesTheDataselectLines) {
    const http_response r = fixture::post(port(), std::string(AVAILABILITY) + "query",
                                          "format=request\n"
                                          "XX R -- BHZ 2014-08-19 2014-08-20\n"
                                          "XX Q -- BHZ 2014-08-20 2014-08-21\n");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "XX Q -- BHZ 2014-08-20T01:00:00.000000Z 2014-08-20T01:02:33.600000Z\n"
                      "XX R -- BHZ 2014-08-19T02:00:00.000000Z 2014-08-19T02:04:15.600000Z\n");
}

// Both availability resources follow nodata. They give 204 by default and 404 when asked, as
// dataselect does for a station with nothing indexed.
TEST_F(Serve, AvailabilityNoDataFollowsNodata) {
    EXPECT_EQ(fixture::get(port(), std::string(AVAILABILITY) + "query?sta=Z").status, 204);
    EXPECT_EQ(fixture::get(port(), std::string(AVAILABILITY) + "extent?sta=Z&nodata=404").status,
              404);
}

struct level_case {
    const char *name;
    const char *query;
    const char *want;
};

// Start and end times are whole days derived from the indexed files. Q runs 19th to 21st and R
// runs 19th to 20th. station_by_time starts at noon on the 20th, after R's end, so only Q remains.
// channel_by_code keeps Q's BHE alone through the wildcard *E.
const level_case LEVEL_CASES[] = {
    {"network", "level=network&format=text",
     "#Network|Description|StartTime|EndTime|TotalStations\n"
     "XX|trelvo archive|2014-08-19T00:00:00|2014-08-21T00:00:00|2\n"},
    {"station", "level=station&format=text",
     "#Network|Station|Latitude|Longitude|Elevation|SiteName|StartTime|EndTime\n"
     "XX|Q|||||2014-08-19T00:00:00|2014-08-21T00:00:00\n"
     "XX|R|||||2014-08-19T00:00:00|2014-08-20T00:00:00\n"},
    {"channel", "level=channel&format=text&sta=R",
     "#Network|Station|Location|Channel|Latitude|Longitude|Elevation|Depth|Azimuth|Dip|"
     "SensorDescription|Scale|ScaleFreq|ScaleUnits|SampleRate|StartTime|EndTime\n"
     "XX|R||BHZ|||||||||||20|2014-08-19T00:00:00|2014-08-20T00:00:00\n"
     "XX|R||BHN|||||||||||20|2014-08-19T00:00:00|2014-08-20T00:00:00\n"
     "XX|R||BHE|||||||||||20|2014-08-19T00:00:00|2014-08-20T00:00:00\n"},
    {"station_by_time", "level=station&format=text&start=2014-08-20T12:00:00",
     "#Network|Station|Latitude|Longitude|Elevation|SiteName|StartTime|EndTime\n"
     "XX|Q|||||2014-08-19T00:00:00|2014-08-21T00:00:00\n"},
    {"channel_by_code", "level=channel&format=text&cha=*E&sta=Q",
     "#Network|Station|Location|Channel|Latitude|Longitude|Elevation|Depth|Azimuth|Dip|"
     "SensorDescription|Scale|ScaleFreq|ScaleUnits|SampleRate|StartTime|EndTime\n"
     "XX|Q||BHE|||||||||||20|2014-08-19T00:00:00|2014-08-21T00:00:00\n"},
};

class StationLevel : public Serve, public testing::WithParamInterface<level_case> {};

// Station text at each level must equal the expected body exactly, header line included.
TEST_P(StationLevel, ListsWhatTheIndexCovers) {
    const level_case &c = GetParam();
    const http_response r = fixture::get(port(), std::string(STATION) + "?" + c.query);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, c.want);
}

INSTANTIATE_TEST_SUITE_P(Rows, StationLevel, testing::ValuesIn(LEVEL_CASES),
                         [](const auto &i) { return std::string(i.param.name); });

// The station service follows nodata as well. An unknown station gives 204, and an unknown network
// with nodata=404 gives 404.
TEST_F(Serve, StationNoDataFollowsNodata) {
    EXPECT_EQ(fixture::get(port(), std::string(STATION) + "?format=text&sta=Z").status, 204);
    EXPECT_EQ(fixture::get(port(), std::string(STATION) + "?format=text&net=IU&nodata=404").status,
              404);
}

TEST_F(Serve, LogsOneLinePerRequest) {
    fixture::get(port(), "/fdsnws/station/1/version?marker=log-line-test");
    std::string log;
    // The log line may be written after the client already has its answer. So the log is read
    // again every 20 ms, for up to 50 tries, about 1 s, until the marker appears.
    for (int k = 0; k < 50 && log.find("log-line-test") == std::string::npos; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = server_->log();
    }
    // "200 6" is the status and the body length. The station service's version body is "1.1.0\n",
    // which is 6 bytes.
    const std::size_t at =
        log.find("\"GET /fdsnws/station/1/version?marker=log-line-test\" 200 6 ");
    EXPECT_NE(at, std::string::npos) << log;
    // The client's address is searched for backwards from the request, so it must appear before
    // the quoted request on the log.
    EXPECT_NE(log.rfind(" 127.0.0.1:", at), std::string::npos);
}

TEST_F(Serve, TenThousandLinePostIsAnswered) {
    // The day first, so that both answers are cut from its records: a cold part of a day is
    // converted on its own and ends where the window ends.
    ASSERT_EQ(fixture::get(port(), std::string(DATASELECT) +
                                       "?sta=Q&cha=BHZ&start=2014-08-19&end=2014-08-20")
                  .status,
              200);
    std::string body;
    for (int k = 0; k < 10000; ++k)
        body += "XX Q -- BHZ 2014-08-19T10:00:00 2014-08-19T10:01:00\n";
    // Ten thousand identical lines are sent with a 60 s deadline, not the default 20. Because
    // overlapping selections send each record once, the answer must equal the bytes of a single
    // one-minute GET.
    const http_response r = fixture::post(port(), DATASELECT, body, 60);
    EXPECT_EQ(r.status, 200);
    const std::string one =
        fixture::get(port(), std::string(DATASELECT) + "?sta=Q&cha=BHZ&start=2014-08-19T10:00:00&"
                                                       "end=2014-08-19T10:01:00")
            .body;
    EXPECT_TRUE(fixture::same_bytes(r.body, one));
}

TEST_F(Serve, ClientThatLeavesMidStreamCostsOthersNothing) {
    for (int k = 0; k < 5; ++k) {
        // Each client asks for all stations over two days, reads at most 100 bytes, and hangs up
        // mid-answer. This is done five times before checking that a normal request still
        // succeeds.
        const int fd = fixture::connect_local(port());
        ASSERT_TRUE(fixture::send_all(
            fd, get_line(std::string(DATASELECT) + "?start=2014-08-19&end=2014-08-21")));
        char b[100];
        EXPECT_GT(read(fd, b, sizeof b), 0);
        close(fd);
    }
    EXPECT_EQ(
        fixture::get(port(), std::string(DATASELECT) + "?sta=R&start=2014-08-19&end=2014-08-20")
            .status,
        200);
}

// Each channel's samples in time order, by channel id.
std::map<std::string, std::vector<std::int32_t>>
samples_by_channel(std::vector<msfix::Segment> segments) {
    // Segments are sorted, then each channel's samples are appended in that order. Gaps between
    // segments are ignored, so only the sample values and their order are compared.
    std::map<std::string, std::vector<std::int32_t>> out;
    for (const msfix::Segment &s : msfix::sorted(std::move(segments)))
        out[s.id].insert(out[s.id].end(), s.samples.begin(), s.samples.end());
    return out;
}

// True when the path can be read. The bundle and browser tests use it to skip when their programs
// or files are absent.
bool file_exists(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

TEST_F(Serve, SeisplotjsClientsInNodeDecodeTheLibrarysSamples) {
    if (!file_exists(std::string(SEISPLOTJS_DIST) + "/index_node.mjs"))
        GTEST_SKIP() << "seisplotjs is not bundled in this build (TRELVO_SERVE_BUNDLE=OFF)";
    // timeout bounds the node client to 30 s, so a hung client fails the test instead of stalling
    // the suite.
    const fixture::RunResult r = fixture::run_tool(
        {"/usr/bin/timeout", "30", NODE_PROGRAM, SEISPLOTJS_CLIENT, SEISPLOTJS_DIST,
         std::to_string(port()), "Q", "2014-08-19T00:00:00", "2014-08-20T00:00:00"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t marker = r.out.rfind("\nseisplotjs-result\n");
    ASSERT_NE(marker, std::string::npos) << r.out;
    // The JSON follows the marker line. 19 is the marker's length: two newlines plus the 17
    // characters of "seisplotjs-result".
    const nlohmann::json got = nlohmann::json::parse(r.out.substr(marker + 19));
    std::vector<msfix::Segment> segments;
    for (const auto &s : got["seismograms"]) {
        msfix::Segment segment;
        segment.id = s["id"].get<std::string>();
        segment.rate = s["rate"].get<double>();
        segment.samples = s["samples"].get<std::vector<std::int32_t>>();
        segments.push_back(segment);
    }
    msfix::Naming naming;
    // The expected samples come from the 19th's input files. Q has three channels, so exactly
    // three ids must result.
    const auto want = samples_by_channel(msfix::expected_segments(inputs('Q', 19), naming, true));
    ASSERT_EQ(want.size(), 3u);
    EXPECT_EQ(samples_by_channel(segments), want);
    // Availability's json passes seisplotjs's own check: one entry per span and channel.
    EXPECT_EQ(got["availability"].size(), 9u) << got["availability"].dump();
    EXPECT_EQ(got["availability"][0]["codes"], "XX.Q..BHE");
}

TEST_F(Serve, PageDrawsTheClickedDayInChromium) {
    if (!file_exists(std::string(TRELVO_SERVE_PAGE) + "/seisplotjs.js"))
        GTEST_SKIP() << "seisplotjs is not bundled in this build (TRELVO_SERVE_BUNDLE=OFF)";
    if (!file_exists(CHROMIUM_PROGRAM))
        GTEST_SKIP() << "no chromium";
    // The click parameter asks the page to select station Q on 2014-08-19 and draw it, without any
    // real mouse event.
    const std::string url = "http://127.0.0.1:" + std::to_string(port()) + "/?click=Q/2014-08-19";
    const std::vector<std::string> browser = {"/usr/bin/timeout",
                                              "90",
                                              CHROMIUM_PROGRAM,
                                              "--headless",
                                              "--no-sandbox",
                                              "--disable-gpu",
                                              "--virtual-time-budget=15000"};
    std::vector<std::string> dump = browser;
    dump.push_back("--dump-dom");
    dump.push_back(url);
    const fixture::RunResult dom = fixture::run_tool(dump);
    ASSERT_EQ(dom.status, 0) << dom.err;
    EXPECT_NE(dom.out.find("drawn 3 channels of Q 2014-08-19"), std::string::npos) << dom.out;
    EXPECT_NE(dom.out.find("data-drawn=\"3\""), std::string::npos);
    for (const char *channel : {"BHZ", "BHN", "BHE"})
        EXPECT_NE(dom.out.find(std::string("data-channel=\"") + channel + "\""), std::string::npos);
    // The grid: both stations, the clicked cell chosen.
    EXPECT_NE(dom.out.find("data-key=\"R 2014-08-19\""), std::string::npos);
    EXPECT_NE(dom.out.find("class=\"chosen\""), std::string::npos);
    const std::string picture = std::string(TEST_ARTEFACTS) + "/trelvo_serve_page.png";
    // An old picture is removed first, so the size check below cannot pass on a previous run's
    // file.
    std::remove(picture.c_str());
    std::vector<std::string> shot = browser;
    shot.push_back("--screenshot=" + picture);
    shot.push_back("--window-size=1000,800");
    shot.push_back(url);
    const fixture::RunResult taken = fixture::run_tool(shot);
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_GT(fixture::read_file(picture).size(), 10000u);
}

TEST_F(Serve, GridHoldsEveryStationDay) {
    const http_response r = fixture::get(port(), "/grid.json");
    ASSERT_EQ(r.status, 200);
    const nlohmann::json grid = nlohmann::json::parse(r.body);
    // Three station-days: Q on the 19th and 20th, and R on the 19th. The first entry is Q's 19th,
    // since its percent counts three half-hours.
    EXPECT_EQ(grid["stations"], nlohmann::json({"Q", "R"}));
    ASSERT_EQ(grid["days"].size(), 3u);
    EXPECT_EQ(grid["days"][0]["day"], "2014-08-19");
    EXPECT_EQ(grid["days"][0]["status"], "ok");
    // Three half-hours of 153.6 s in a day of 86,400 s.
    EXPECT_NEAR(grid["days"][0]["percent"].get<double>(), 3 * 153.6 / 864.0, 1e-6);
}

// Servers with limits of their own.
class ServeLimits : public Serve {};

// The limit equals one hour exactly, so 10:00 to 11:00 must still pass. One more second adds 3 ×
// 20 = 60 samples, giving 216060, and the request is refused with 413 before any data is sent.
TEST_F(ServeLimits, TooManySamplesIs413BeforeAnyData) {
    // One hour of three channels at 20 Hz is 216,000 samples.
    fixture::server_process small(TRELVO_SERVE, server_args({"--max-samples", "216000"}));
    EXPECT_EQ(
        fixture::get(small.port(), std::string(DATASELECT) +
                                       "?sta=Q&start=2014-08-19T10:00:00&end=2014-08-19T11:00:00")
            .status,
        200);
    const http_response r =
        fixture::get(small.port(), std::string(DATASELECT) +
                                       "?sta=Q&start=2014-08-19T10:00:00&end=2014-08-19T11:00:01");
    EXPECT_EQ(r.status, 413);
    EXPECT_NE(r.body.find("the request would return about 216060 samples, more than this "
                          "server's limit of 216000"),
              std::string::npos)
        << r.body;
    // A stop status of 0 means the server exited normally on SIGTERM within the default 10 s.
    EXPECT_EQ(small.stop(), 0);
}

TEST_F(ServeLimits, ConnectionsBeyondTheLimitGet503) {
    fixture::server_process two(TRELVO_SERVE, server_args({"--max-connections", "2"}));
    // The two connections only open and send nothing, yet they fill the limit of two.
    const int a = fixture::connect_local(two.port());
    const int b = fixture::connect_local(two.port());
    // Gives the server time to accept both connections, so the third one is counted beyond the
    // limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const http_response third = fixture::get(two.port(), "/fdsnws/dataselect/1/version");
    EXPECT_EQ(third.status, 503);
    EXPECT_NE(third.body.find("too many connections: this server takes 2 at a time"),
              std::string::npos);
    close(a);
    close(b);
    // Gives the server time to see both connections close and free their places before the next
    // request.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(fixture::get(two.port(), "/fdsnws/dataselect/1/version").status, 200);
    EXPECT_EQ(two.stop(), 0);
}

TEST_F(ServeLimits, SlowClientIsDroppedAndOthersServed) {
    fixture::server_process quick(TRELVO_SERVE, server_args({"--timeout", "1"}));
    const int fd = fixture::connect_local(quick.port());
    const auto began = std::chrono::steady_clock::now();
    // A byte every 300 ms: never a whole request within the second it is given.
    bool dropped = false;
    // The request line is 43 bytes sent one at a time, each followed by a wait of up to 300 ms for
    // the server. Waiting out every byte would take about 12.9 s. The client counts as dropped
    // once a send fails or a read finds the connection closed.
    for (const char c : std::string("GET /fdsnws/dataselect/1/version HTTP/1.1\r\n")) {
        if (!fixture::send_all(fd, std::string(1, c))) {
            dropped = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 300) > 0) {
            char b[16];
            if (read(fd, b, sizeof b) <= 0) {
                dropped = true;
                break;
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_TRUE(dropped);
    // Under 5 s shows the server dropped the client near its 1 s timeout, not after the whole
    // request had trickled in.
    EXPECT_LT(seconds, 5.0);
    close(fd);
    EXPECT_EQ(fixture::get(quick.port(), "/fdsnws/dataselect/1/version").status, 200);
    EXPECT_EQ(quick.stop(), 0);
    EXPECT_NE(quick.log().find("dropped (timeout)"), std::string::npos) << quick.log();
}

TEST_F(ServeLimits, StopsOnSigtermWithIdleConnectionsOpen) {
    fixture::server_process s(TRELVO_SERVE, server_args());
    // The idle connection stays open while the server stops. Stopping within 5 s shows the server
    // does not wait for it.
    const int idle = fixture::connect_local(s.port());
    ASSERT_EQ(fixture::get(s.port(), "/fdsnws/dataselect/1/version").status, 200);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(s.stop(), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 5.0);
    close(idle);
    EXPECT_NE(s.log().find("stopped"), std::string::npos);
}

TEST_F(ServeLimits, StopCutsAStreamOnARecordBoundary) {
    fixture::server_process s(TRELVO_SERVE, server_args());
    const int fd = fixture::connect_local(s.port());
    // A small receive buffer and no reading: the reply waits in the server when it stops.
    int small = 4096;
    // A small receive buffer, with nothing read for 500 ms, leaves the server blocked mid-answer
    // when SIGTERM arrives.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(fixture::send_all(
        fd, get_line(std::string(DATASELECT) + "?start=2014-08-19&end=2014-08-21")));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // stop() waits for the server to exit, so it runs on another thread. This thread keeps
    // draining the socket so the server's pending writes can finish.
    std::thread stopper([&s] { s.stop(); });
    std::string data;
    char b[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Reading ends when nothing arrives for 10 s or when the connection closes.
        if (poll(&p, 1, 10000) <= 0)
            break;
        const ssize_t n = read(fd, b, sizeof b);
        if (n <= 0)
            break;
        data.append(b, static_cast<std::size_t>(n));
    }
    stopper.join();
    close(fd);
    const std::size_t head = data.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    // The body is everything after the blank line that ends the header. The test takes records to
    // be 4096 bytes, so a stream cut between records leaves a multiple of 4096.
    const std::size_t body = data.size() - head - 4;
    EXPECT_EQ(body % 4096, 0u) << body;
}

} // namespace

namespace {

// An archive of its own per test, and a server on it.
class ServeOwnArchive : public testing::Test {
protected:
    fixture::TempDir dir_;
    std::string root() const { return dir_.path("archive"); }
    std::string index() const { return dir_.path("index.sqlite"); }
    // Like Serve's arguments but without --threads, so these servers run with the default thread
    // count.
    std::vector<std::string> args() const {
        return {root(),      "--index-file", index(),          "--cache-dir",
                dir_.root(), "--page",       TRELVO_SERVE_PAGE};
    }
};

TEST_F(ServeOwnArchive, DamagedDayIsMarkedInTheGrid) {
    fixture::half_hour good;
    fixture::write_half_hour(root(), good);
    fixture::half_hour cut;
    cut.day = 20;
    cut.gz = true;
    // The 20th's file is written whole, then replaced by a truncated gzip of its own bytes. The
    // index lists it, but its records end early.
    const std::string cut_path = root() + "/" + fixture::half_hour_path(cut);
    fixture::write_half_hour(root(), cut);
    fixture::write_file(cut_path,
                        fixture::cut_gzip(fixture::file_bytes(fixture::half_hour_layout(cut))));
    fixture::write_index(root(), {fixture::half_hour_path(good), fixture::half_hour_path(cut)},
                         index());
    fixture::server_process s(TRELVO_SERVE, args());
    const nlohmann::json grid = nlohmann::json::parse(fixture::get(s.port(), "/grid.json").body);
    ASSERT_EQ(grid["days"].size(), 2u);
    EXPECT_EQ(grid["days"][0]["status"], "ok");
    // The days follow date order, so the 19th comes first and is ok. The 20th, with the cut file,
    // is the damaged one.
    EXPECT_EQ(grid["days"][1]["status"], "damaged");
    // The damaged day's good records are served.
    EXPECT_EQ(
        fixture::get(s.port(), std::string(DATASELECT) + "?start=2014-08-20&end=2014-08-21").status,
        200);
    if (!file_exists(CHROMIUM_PROGRAM))
        GTEST_SKIP() << "no chromium";
    const fixture::RunResult dom =
        fixture::run_tool({"/usr/bin/timeout", "90", CHROMIUM_PROGRAM, "--headless", "--no-sandbox",
                           "--disable-gpu", "--virtual-time-budget=5000", "--dump-dom",
                           "http://127.0.0.1:" + std::to_string(s.port()) + "/"});
    // In the page's grid, the damaged cell carries class "damaged". The good cell's td has a title
    // attribute right after its data-key.
    EXPECT_NE(dom.out.find("<td data-key=\"Q 2014-08-20\" class=\"damaged\""), std::string::npos)
        << dom.out;
    EXPECT_NE(dom.out.find("<td data-key=\"Q 2014-08-19\" title"), std::string::npos) << dom.out;
}

TEST_F(ServeOwnArchive, NewUpdatedNsConvertsTheDayAgain) {
    fixture::half_hour h;
    const std::string path = fixture::write_half_hour(root(), h);
    // The last argument is the index's updated_ns for the file. Raising it from 100 to 200 below
    // is what tells the server the file changed.
    fixture::write_index(root(), {fixture::half_hour_path(h)}, index(), 100);
    fixture::server_process s(TRELVO_SERVE, args());
    const std::string target = std::string(DATASELECT) + "?cha=BHZ&start=2014-08-19&end=2014-08-20";
    const std::string before = fixture::get(s.port(), target).body;
    // The same half-hour with one record more; the index says so with a new updated_ns.
    h.records = 7;
    fixture::write_half_hour(root(), h);
    // The file on disk has changed but the index has not. The server's answer is expected to stay
    // the earlier conversion.
    EXPECT_TRUE(fixture::same_bytes(fixture::get(s.port(), target).body, before));
    fixture::write_index(root(), {fixture::half_hour_path(h)}, index(), 200);
    const std::string after = fixture::get(s.port(), target).body;
    EXPECT_FALSE(fixture::same_bytes(after, before));
    const std::vector<msfix::MsRecord> records = records_of(after, dir_.path("after.mseed"));
    std::size_t samples = 0;
    for (const msfix::MsRecord &r : records)
        samples += r.samples.size();
    // Only BHZ is asked for, so the new file's 7 records give 7 × 512 samples.
    EXPECT_EQ(samples, 7u * 512);
    (void)path;
}

TEST_F(ServeOwnArchive, ClientThatReadsTooSlowlyIsDropped) {
    // Two whole days: more than the socket buffers on both sides hold.
    std::vector<std::string> paths;
    // Two stations each with all 48 half-hours of a day, 96 files in all. Every file gets 70
    // records.
    for (const char station : {'Q', 'R'})
        for (int slot = 0; slot < 48; ++slot) {
            fixture::half_hour h;
            h.station = station;
            h.slot = slot;
            h.records = 70;
            fixture::write_half_hour(root(), h);
            paths.push_back(fixture::half_hour_path(h));
        }
    fixture::write_index(root(), paths, index());
    std::vector<std::string> a = args();
    a.push_back("--timeout");
    a.push_back("1");
    fixture::server_process quick(TRELVO_SERVE, a);
    const int fd = fixture::connect_local(quick.port());
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(fixture::send_all(
        fd, get_line(std::string(DATASELECT) + "?start=2014-08-19&end=2014-08-20")));
    // Nothing is read: the server's writes wait on the full buffers until its timeout.
    std::string log;
    // Checks the log every 50 ms, up to 200 times (about 10 s), for the drop. With the 1 s timeout
    // the drop is expected well within that.
    for (int k = 0; k < 200 && log.find("dropped (timeout)") == std::string::npos; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = quick.log();
    }
    EXPECT_NE(log.find("dropped (timeout)"), std::string::npos) << log;
    // Once the slow client is dropped, a new client is still answered.
    EXPECT_EQ(fixture::get(quick.port(), "/fdsnws/dataselect/1/version").status, 200);
    close(fd);
    EXPECT_EQ(quick.stop(), 0);
}

TEST_F(ServeOwnArchive, DayWithABorrowedFileIsWhatTrelvoMseedSdsWrites) {
    // The last half-hour of the 18th runs 18 s past midnight: the 19th borrows it.
    fixture::half_hour late;
    late.day = 18;
    late.slot = 47;
    // At 512 samples of 20 Hz a record spans 25.6 s. So 71 records cover 1817.6 s, running past
    // the 18th's end into the 19th.
    late.records = 71;
    fixture::half_hour own;
    own.slot = 0;
    const std::string late_path = fixture::write_half_hour(root(), late);
    const std::string own_path = fixture::write_half_hour(root(), own);
    fixture::write_index(root(), {fixture::half_hour_path(late), fixture::half_hour_path(own)},
                         index());
    fixture::server_process s(TRELVO_SERVE, args());
    // The 18th is converted from its own late file alone. The 19th takes the late file and its
    // own. Each day's server bytes must equal trelvo_mseed's day files from those same inputs.
    for (const int day : {18, 19}) {
        char from[32], to[32];
        std::snprintf(from, sizeof from, "2014-08-%02d", day);
        std::snprintf(to, sizeof to, "2014-08-%02d", day + 1);
        const std::string sds = dir_.path("sds" + std::to_string(day));
        std::vector<std::string> argv = {TRELVO_MSEED, "--sds", sds, "--start",
                                         from,         "--end", to,  late_path};
        if (day == 19)
            argv.push_back(own_path);
        const fixture::RunResult r = fixture::run_tool(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string want;
        for (const char *channel : {"BHE", "BHN", "BHZ"})
            want += fixture::read_file(sds + "/2014/XX/Q/" + channel + ".D/XX.Q.." + channel +
                                       ".D.2014." + std::to_string(230 + day - 18));
        const http_response got =
            fixture::get(s.port(), std::string(DATASELECT) + "?start=" + from + "&end=" + to);
        ASSERT_EQ(got.status, 200) << got.body;
        EXPECT_TRUE(fixture::same_bytes(got.body, want)) << day;
    }
}

} // namespace
