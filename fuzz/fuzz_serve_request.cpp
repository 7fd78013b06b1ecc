// Fuzz target: bytes as a request to trelvo_serve's parameter core: the first byte picks the
// service, the rest is read both as a GET query string and as a POST body, and as a miniSEED
// record header.
//
// Invariant: nothing crashes, reads outside its buffers or grows without bound; an accepted
// request holds one selection (GET) or at most MAX_SELECTIONS (POST), each with its start
// before its end and code patterns of upper-case letters, digits and wildcards only, none
// longer than a station code; a refusal always says why; a record header that reads has a
// length of at least 128 bytes and an end not before its start.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serve_params.h"
#include "serve_records.h"

namespace {

void check_codes(const std::vector<std::string> &patterns) {
    if (patterns.empty() || patterns.size() > serve::MAX_CODE_ITEMS)
        std::abort();
    for (const std::string &p : patterns) {
        if (p.size() > 5)
            std::abort();
        for (const char c : p)
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '?'))
                std::abort();
    }
}

void check(const serve::parse_result &r, std::size_t most) {
    if (!r.ok())
        return;
    if (r.request.selections.empty() || r.request.selections.size() > most)
        std::abort();
    for (const serve::selection &s : r.request.selections) {
        if (s.end <= s.start)
            std::abort();
        check_codes(s.networks);
        check_codes(s.stations);
        check_codes(s.locations);
        check_codes(s.channels);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const serve::service which = static_cast<serve::service>(data[0] % 4);
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const serve::parse_result get = serve::parse_query(which, text);
    if (!get.ok() && get.error.empty())
        std::abort();
    check(get, 1);
    const serve::parse_result post = serve::parse_post(which, text);
    check(post, serve::MAX_SELECTIONS);
    serve::record_extent r;
    if (serve::read_record_extent(data, size, r) && (r.length < 128 || r.end < r.start))
        std::abort();
    return 0;
}
