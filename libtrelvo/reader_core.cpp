// Reader core: construction, the buffered input, the header line, and the record stream with
// its look-ahead and gap count.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "trelvo_internal.h"

namespace Trelvo {
namespace {

// Large reads: the stream inflates straight into our buffer, plain files need few system calls.
constexpr std::size_t INPUT_BLOCK = 256 * 1024;
// A header line may be as long as a text line without its line feed.
constexpr std::size_t HEADER_LIMIT = TRELVO::FBUFSIZE - 2;

} // namespace

// The record buffers, the text line buffer and the input block are allocated inside the try, so a
// std::exception from any of them ends in fail() for this path. Until a header line sets it,
// length is 128 samples per component.
TRELVO::TRELVO(const char *path, TRELVO_arguments *arguments, opened_input *opened)
    : time{0, 0, 0, 0}, length(128), concat(arguments->m_concat), is_next(false), use_next(false),
      filetype(arguments->m_filetype), micorder{0, 1, 2}, frequency(-1.0), timegaps(0),
      unixtime(false), m_quiet(arguments->m_quiet), gain(-1), station(0), start_of_day(0),
      time_base(0), source_path(path), stream_ended(false), damaged(false), in_pos(0), in_end(0),
      in_eof(false) {
    switch_to_utc(m_quiet);
    try {
        set_micorder(0, 1, 2);
        lin.assign(FBUFSIZE, '\0');
        // Each component holds 2 * Max samples because extend_current() writes the look-ahead's
        // samples after current's own.
        for (auto *record : {&current, &next})
            for (auto &component : *record)
                component.assign(2 * Max, 0.0);
        date_from_comment.assign(LINELEN, '\0');
        time_from_comment.assign(LINELEN, '\0');
        pool = arguments->m_pool;
        // With a pool the block is borrowed from it, and the destructor gives it back with the
        // same INPUT_BLOCK size.
        inbuf = pool != nullptr ? pool->own().take_block(INPUT_BLOCK)
                                : std::unique_ptr<char[]>(new char[INPUT_BLOCK]);
    } catch (const std::exception &e) {
        fail(path, format_text(MSG_STD_EXCEPTION, e.what()));
    }
    firstline.clear();
    firstline.reserve(120);
    if (!set_time_start_of_day(path) && arguments->m_fail_parse_path)
        fail(path, format_text(MSG_FAIL_PARSE_PATH, path,
                               static_cast<int>(arguments->m_fail_parse_path)));
    set_time_base(path);
    if (opened != nullptr) {
        // Detection's bytes come first, then the rest of the same stream.
        input = std::move(opened->stream);
        // in_pos is still 0, so the bytes detection already took are the first ones consumed,
        // ahead of anything input->read() returns later.
        std::memcpy(inbuf.get(), opened->head.data(), opened->head.size());
        in_end = opened->head.size();
        return;
    }
    // errno is cleared so that only an errno set by open() is reported; without one, the message
    // names the path alone.
    errno = 0;
    if (pool != nullptr)
        input = pool->own().take_stream();
    else
        input.reset(new input_stream);
    if (!input->open(path)) {
        std::string text;
        if (errno != 0)
            text = format_text(MSG_GZOPEN_READER, std::strerror(errno));
        fail(path, text + format_text(MSG_CANT_OPEN, path));
    }
}

// The gap report is issued once, when the reader is destroyed. Stream and block go back to the
// pool only if one was given; otherwise the owning pointers release them.
TRELVO::~TRELVO() {
    const std::string report = gap_report(timegaps);
    if (!report.empty())
        warn(source_path, report);
    if (pool != nullptr) {
        pool->own().give_stream(std::move(input));
        pool->own().give_block(std::move(inbuf), INPUT_BLOCK);
    }
}

// Text readers ignore the setting. For binary ones the word buffers get the same 2 * Max size as
// the sample buffers.
void TRELVO::set_keep_words(bool on) {
    if (!is_binary())
        return;
    if (on)
        for (auto *words : {&words_current, &words_next})
            for (auto &component : *words)
                component.assign(2 * Max, '\0');
    kept_words = on;
}

void TRELVO::set_micorder(unsigned m1, unsigned m2, unsigned m3) {
    // One index above 2 rejects the whole call, so the order set before it stays in effect.
    if (m1 > 2 || m2 > 2 || m3 > 2)
        return;
    micorder[0] = m1;
    micorder[1] = m2;
    micorder[2] = m3;
}

// Returns the bytes available, trying to make it at least want. Unread bytes are first moved to
// the buffer start: with in_pos 100, in_end 300 and want 250, 200 bytes move to 0 and reads then
// fill from offset 200. A read of zero bytes sets in_eof for good, and later calls return only
// what is left.
std::size_t TRELVO::fill_input(std::size_t want) {
    if (available() >= want || in_eof)
        return available();
    if (in_pos > 0) {
        std::memmove(inbuf.get(), inbuf.get() + in_pos, available());
        in_end -= in_pos;
        in_pos = 0;
    }
    while (in_end < want && !in_eof) {
        const std::size_t n = input->read(inbuf.get() + in_end, INPUT_BLOCK - in_end);
        if (n > 0) {
            in_end += n;
            continue;
        }
        in_eof = true;
        if (input->failed())
            input_error = input->fault_message();
    }
    return available();
}

bool TRELVO::end_in_header() {
    // handle_error() is skipped only when the input has failed and the failure lies inside the
    // stream. Damage is reported in every case.
    if (!input_failed() || !input->failed_in_stream())
        handle_error(*input, source_path);
    // A broken gzip stream is damage wherever it breaks, also before the first record.
    report_damage(format_text(MSG_STREAM_ERROR, input_error_text().c_str()));
    stream_ended = true;
    damaged = true;
    length = 128;
    return false;
}

void TRELVO::skip_byte_order_mark() {
    static const char mark[] = "\xEF\xBB\xBF";
    // With fewer than three bytes, or no mark, nothing is consumed.
    if (fill_input(3) >= 3 && std::memcmp(input_data(), mark, 3) == 0)
        consume(3);
}

// Returns 1 after a header line, 0 with nothing consumed when the first byte is neither '!' nor
// 'T', and end_in_header()'s false when the input ends first. This includes a header with no
// terminator.
int TRELVO::read_header_line(char terminator, int drop) {
    if (fill_input(1) == 0)
        return end_in_header();
    const char first = input_data()[0];
    if (first != '!' && first != 'T') {
        length = 128;
        return 0;
    }
    if (first == 'T')
        set_oldfile();
    std::size_t scanned = 0;
    for (;;) {
        if (available() == 0 && fill_input(1) == 0)
            return end_in_header();
        const char *p = input_data();
        const std::size_t n = available();
        const char *t = static_cast<const char *>(std::memchr(p, terminator, n));
        const std::size_t take = t != nullptr ? static_cast<std::size_t>(t - p) : n;
        // scanned counts bytes before dropping, so dropped bytes count against HEADER_LIMIT too.
        if (scanned + take > HEADER_LIMIT)
            fail(source_path, format_text(MSG_HEADER_TOO_LONG, source_path.c_str(), HEADER_LIMIT));
        if (drop < 0)
            firstline.append(p, take);
        else
            std::copy_if(p, p + take, std::back_inserter(firstline),
                         [drop](char ch) { return ch != static_cast<char>(drop); });
        scanned += take;
        consume(take);
        if (t != nullptr) {
            // The terminator is consumed but never appended to firstline.
            consume(1);
            break;
        }
    }
    const std::size_t marked = marker_length(firstline.c_str());
    // A header without a marked length keeps the 128 default.
    length = marked != 0 ? marked : 128;
    return 1;
}

void TRELVO::report_damage(const std::string &text) {
    write_message(message_kind::DAMAGE, source_path, text);
}

int TRELVO::getdata() {
    std::fflush(stderr);
    return read();
}

// Returns 0 when current holds a record and -1 once the stream has ended. A pending look-ahead is
// delivered first, even after the stream ended behind it.
int TRELVO::read() {
    if (is_next) {
        copy_next_to_current();
        is_next = false;
        readnext(next);
        use_next = false;
        if (is_next)
            use_next = can_we_use_next();
        return 0;
    }
    if (stream_ended)
        return -1;
    // current's times go to time[0] and time[1]; the look-ahead uses time[2] and time[3].
    const int ret = read(current, &time[0]);
    if (ret != READ_RECORD) {
        stream_ended = true;
        damaged = ret == READ_DAMAGED;
        return -1;
    }
    readnext(next);
    use_next = false;
    if (is_next)
        use_next = can_we_use_next();
    return 0;
}

int TRELVO::readnext(atype &nn) {
    // Without concat there is never a look-ahead, and is_next stays false.
    if (!concat)
        return 1;
    const int ret = read(nn, &time[2]);
    is_next = ret == READ_RECORD;
    if (!is_next) {
        // The record already in current is still delivered; nothing after it is read.
        stream_ended = true;
        damaged = ret == READ_DAMAGED;
    }
    return ret;
}

void TRELVO::copy_next_to_current() {
    // Exchanging the buffers hands over samples 0 to length - 1 without copying them; the
    // positions after them are meaningful only while extended, and extend_current() then
    // rewrites them.
    for (std::size_t c = 0; c < 3; ++c) {
        current[c].swap(next[c]);
        if (kept_words)
            words_current[c].swap(words_next[c]);
    }
    time[0] = time[2];
    time[1] = time[3];
}

void TRELVO::extend_current() {
    for (std::size_t c = 0; c < 3; ++c)
        std::copy_n(next[c].begin(), length, current[c].begin() + static_cast<long>(length));
}

bool TRELVO::can_we_use_next() {
    // A look-ahead is used only when time_is_ok() returns false.
    if (time_is_ok())
        return false;
    // Kept words leave the samples alone, the look-ahead's as well.
    if (!kept_words)
        extend_current();
    return true;
}

bool TRELVO::wants_helper_thread() const {
    if (input == nullptr)
        return false;
    // Binary input asks the stream whether it reads ahead; text input asks whether the plain file
    // has at least LARGE_TEXT_INPUT bytes.
    return is_binary() ? input->reads_ahead() : input->plain_file_size() >= LARGE_TEXT_INPUT;
}

bool TRELVO::is_gzip() const { return input != nullptr && input->is_gzip(); }

bool TRELVO::is_same_file(int fd) const { return input != nullptr && input->same_file(fd); }

void TRELVO::announce() {
    if (!m_quiet)
        note(source_path, format_text(MSG_ANNOUNCE, source_path.c_str(), type()));
}

} // namespace Trelvo
