// trelvo_serve: the FDSN web services (dataselect, station, availability) and a web page over a
// station archive and its index.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "mseed_engine.h"
#include "serve_catalog.h"
#include "serve_http.h"
#include "serve_services.h"
#include "tool_support.h"
#include "trelvo.h"

#ifndef TRELVO_SERVE_PAGE_DIR
// When the build does not define a page folder, this is empty, and without --page the services are
// given no page.
#define TRELVO_SERVE_PAGE_DIR ""
#endif

namespace {

// Error texts for read_command_line; main passes them to tools::usage_error.
constexpr char MSG_NO_ROOT[] = "give the archive's root folder";
constexpr char MSG_TWO_ROOTS[] = "give one root folder: ";
constexpr char MSG_BAD_LISTEN[] = "--listen takes ADDRESS:PORT (127.0.0.1:8080): ";
constexpr char MSG_BAD_NUMBER[] = " takes a whole number from ";
// A printf format for the message of a catalog_error raised while opening the index.
constexpr char MSG_NO_INDEX[] = "Error: %s\n";

// A printf format whose %s is the program's name; it is shared by --help and by usage_error.
const char *const USAGE_LINES =
    "Usage: %s ROOT [--index-file FILE] [--listen ADDR:PORT] [--network NN] [--location LL]\n"
    "       [--channels C1,C2,C3] [--threads N] [--max-connections N] [--max-samples N]\n"
    "       [--timeout S] [--cache-days N] [--cache-dir DIR] [--page DIR]\n";

void usage(const char *program) {
    std::printf(USAGE_LINES, program);
    std::printf(
        "\nServes a station archive over HTTP as FDSN web services, read from the archive's\n"
        "index: /fdsnws/dataselect/1/ (miniSEED, each station-day converted as trelvo_archive\n"
        "converts it to SDS), /fdsnws/station/1/ (text), /fdsnws/availability/1/ (text,\n"
        "geocsv, json, request), and a page at / with the availability grid.\n\n"
        "options:\n"
        "  --index-file FILE     the index (default ROOT/.trelvo-index.sqlite)\n"
        "  --listen ADDR:PORT    where to listen (default 127.0.0.1:8080; port 0: any free)\n"
        "  --network NN          network code (default XX)\n"
        "  --location LL         location code (default empty)\n"
        "  --channels C1,C2,C3   channel codes (default: band code of the rate, H, Z N E)\n"
        "  --threads N           threads answering requests (default 4)\n"
        "  --max-connections N   connections at once; 503 beyond (default 128)\n"
        "  --max-samples N       413 for a request of more samples (default 50000000)\n"
        "  --timeout S           seconds to read a request and to write each piece of a\n"
        "                        reply; slower clients are dropped (default 30)\n"
        "  --cache-days N        converted station-days kept (default 32)\n"
        "  --cache-dir DIR       where converted days are kept (default $TMPDIR or /tmp)\n"
        "  --page DIR            the web page's files (default: those installed)\n"
        "  --help                this message\n\n"
        "Stops on SIGINT or SIGTERM with status 0; status 1 when it cannot listen or open the\n"
        "index, 2 on a wrong command line.\n");
}

// found.given and found.values are indexed by these enumerators, so the option table must be built
// in this order; VALUE_OPTIONS is their count.
enum value_option {
    INDEX_FILE,
    LISTEN,
    NETWORK,
    LOCATION,
    CHANNELS,
    THREADS,
    MAX_CONNECTIONS,
    MAX_SAMPLES,
    TIMEOUT,
    CACHE_DAYS,
    CACHE_DIR,
    PAGE,
    VALUE_OPTIONS
};
// NETWORK to CHANNELS are the conversion's, named by the engine (mseed::option_name) and set
// as trelvo_mseed sets them.
const char *const VALUE_NAMES[VALUE_OPTIONS] = {
    "index-file",      "listen",      "",        "",           "",          "threads",
    "max-connections", "max-samples", "timeout", "cache-days", "cache-dir", "page"};
// The order here is the k that hand_given passes back, which is the order in which the rows were
// added.
const mseed::convert_option CODE_OPTIONS[] = {mseed::convert_option::NETWORK,
                                              mseed::convert_option::LOCATION,
                                              mseed::convert_option::CHANNELS};

// The defaults match the ones printed by usage; the http settings keep their own defaults unless
// set below.
struct serve_settings {
    std::string root;
    std::string index_file;
    std::string cache_dir;
    std::size_t cache_days = 32;
    std::uint64_t max_samples = 50000000;
    std::string page;
    mseed::convert_options convert;
    serve::http_settings http;
};

// A whole number from low to high, or an error text.
std::string read_number(const char *name, const char *text, unsigned long long low,
                        unsigned long long high, unsigned long long &value) {
    // strtoull accepts a leading minus and wraps it to a large value, so a leading '-' is refused
    // outright. end == text catches empty or non-numeric text, and *end != '\0' catches trailing
    // characters such as "12x". An overflow gives ULLONG_MAX, which is above every high used here.
    char *end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || text[0] == '-' || n < low || n > high)
        return std::string("--") + name + MSG_BAD_NUMBER + std::to_string(low) + " to " +
               std::to_string(high) + ": " + text;
    value = n;
    return std::string();
}

// Fills s from argv and returns an error text, or an empty string on success; s may be partly set
// when an error is returned.
std::string read_command_line(int argc, char **argv, serve_settings &s) {
    tools::option_table table;
    tools::handed_rows code_rows;
    // At NETWORK the three code options are added together as handed rows, and o jumps to CHANNELS
    // so the next pass is THREADS; the empty VALUE_NAMES entries for those three are never read.
    for (int o = 0; o < VALUE_OPTIONS; ++o) {
        if (o == NETWORK) {
            std::vector<const char *> names;
            for (const mseed::convert_option c : CODE_OPTIONS)
                names.push_back(mseed::option_name(c));
            code_rows = tools::add_handed_rows(table, names);
            o = CHANNELS;
            continue;
        }
        table.options.push_back({VALUE_NAMES[o], true});
    }
    tools::found_options found;
    const std::string misused = tools::read_options(argc, argv, table, found);
    if (!misused.empty())
        return misused;
    const std::vector<bool> &given = found.given;
    const std::vector<char *> &values = found.values;
    // Each code option that was given is set through the engine, as trelvo_mseed sets it, and the
    // first wrong value ends the reading.
    const std::string wrong_code =
        tools::hand_given(found, code_rows, [&](std::size_t k, const char *value) {
            return mseed::set_option(CODE_OPTIONS[k], value, s.convert);
        });
    if (!wrong_code.empty())
        return wrong_code;
    if (given[LISTEN]) {
        const std::string text = values[LISTEN];
        // The last colon splits the text, so an address may contain colons: "::1:8080" gives
        // address "::1" and port 8080. A colon at 0 refuses an empty address, and port 0 is
        // allowed.
        const std::size_t colon = text.rfind(':');
        unsigned long long port = 0;
        if (colon == std::string::npos || colon == 0 ||
            !read_number("listen", text.c_str() + colon + 1, 0, 65535, port).empty())
            return MSG_BAD_LISTEN + text;
        s.http.address = text.substr(0, colon);
        s.http.port = static_cast<unsigned short>(port);
    }
    struct number {
        int option;
        unsigned long long low, high;
    };
    // Lower and upper bounds, both inclusive; for example, --threads 0 gives "--threads takes a
    // whole number from 1 to 256: 0".
    const number numbers[] = {{THREADS, 1, 256},
                              {MAX_CONNECTIONS, 1, 100000},
                              {MAX_SAMPLES, 1, 1ULL << 50},
                              {TIMEOUT, 1, 3600},
                              {CACHE_DAYS, 1, 100000}};
    for (const number &n : numbers) {
        if (!given[n.option])
            continue;
        unsigned long long v = 0;
        const std::string wrong =
            read_number(VALUE_NAMES[n.option], values[n.option], n.low, n.high, v);
        if (!wrong.empty())
            return wrong;
        // The final else covers CACHE_DAYS, the only option left in numbers.
        if (n.option == THREADS)
            s.http.threads = static_cast<unsigned>(v);
        else if (n.option == MAX_CONNECTIONS)
            s.http.max_connections = static_cast<std::size_t>(v);
        else if (n.option == MAX_SAMPLES)
            s.max_samples = v;
        else if (n.option == TIMEOUT)
            s.http.timeout_seconds = static_cast<unsigned>(v);
        else
            s.cache_days = static_cast<std::size_t>(v);
    }
    std::vector<std::string> roots;
    // The inputs that are not options become the roots, and exactly one is required.
    const std::string wrong_inputs = tools::read_inputs(argc, argv, found.list, roots);
    if (!wrong_inputs.empty())
        return wrong_inputs;
    if (roots.empty())
        return MSG_NO_ROOT;
    // The error names the second root, which is the first one too many.
    if (roots.size() > 1)
        return MSG_TWO_ROOTS + roots[1];
    s.root = roots[0];
    // Relative to the root unless --index-file is given.
    s.index_file = given[INDEX_FILE] ? values[INDEX_FILE] : s.root + "/.trelvo-index.sqlite";
    const char *tmp = std::getenv("TMPDIR");
    // --cache-dir wins; otherwise TMPDIR when it is set and not empty, else /tmp.
    s.cache_dir = given[CACHE_DIR] ? values[CACHE_DIR] : (tmp && *tmp ? tmp : "/tmp");
    s.page = given[PAGE] ? values[PAGE] : TRELVO_SERVE_PAGE_DIR;
    return std::string();
}

} // namespace

// Exits with 0 after --help, with tools::usage_error's status for a wrong command line, with 1
// when the index cannot be opened or an exception escapes, and otherwise with run_server's status.
int main(int argc, char **argv) {
    const char *program = tools::program_name(argc, argv, "trelvo_serve");
    if (tools::help_wanted(argc, argv)) {
        usage(program);
        return 0;
    }
    serve_settings s;
    const std::string wrong = read_command_line(argc, argv, s);
    if (!wrong.empty())
        return tools::usage_error(USAGE_LINES, program, wrong);
    try {
        // The index is opened once and closed right away, so a missing or unreadable index stops
        // the program with status 1 before any listening starts.
        serve::catalog check(s.index_file);
        (void)check;
    } catch (const serve::catalog_error &e) {
        std::fprintf(stderr, MSG_NO_INDEX, e.what());
        return 1;
    }
    // libmseed is prepared before any conversion can run, that is, before the cache and the server
    // are built.
    mseed::prepare_libmseed();
    try {
        // handler keeps a reference to cache, so cache is declared first and is destroyed after
        // handler.
        serve::day_cache cache(s.cache_dir, s.cache_days, s.convert);
        serve::service_settings settings;
        settings.root = s.root;
        settings.index_file = s.index_file;
        settings.page_folder = s.page;
        settings.max_samples = s.max_samples;
        serve::services handler(settings, cache);
        // run_server serves requests through handler and returns when it stops, and its result
        // becomes the exit status.
        return serve::run_server(s.http, handler, std::cerr);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
}
