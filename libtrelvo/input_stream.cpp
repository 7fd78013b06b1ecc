// The content of an input, opened once: a plain file or pipe as it is, gzip members inflated
// one after another (ISA-L where it can, zlib where it must), with the faults of the stream
// kept apart from a clean end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#if TRELVO_WITH_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include "trelvo_internal.h"

namespace Trelvo {
namespace {

constexpr unsigned char GZIP_MAGIC_0 = 0x1F;
constexpr unsigned char GZIP_MAGIC_1 = 0x8B;
// Raw bytes read at a time: large reads keep system calls few on plain files.
constexpr std::size_t RAW_BLOCK = 128 * 1024;

std::atomic<bool> zlib_only{false};
std::atomic<bool> no_read_ahead{false};
// A gzip file this large takes tens of milliseconds to inflate: enough for a second thread.
std::atomic<unsigned long long> read_ahead_min_size{input_stream::DEFAULT_READ_AHEAD_MIN_SIZE};

} // namespace

#if TRELVO_WITH_ISAL
struct input_stream::isal_state {
    inflate_state state;
    // The opening's second inflation, over another dictionary.
    inflate_state check;
    // The member's opening as the stream inflated it, held back until it checked out.
    unsigned char opening[OPENING];
};
#else
struct input_stream::isal_state {};
#endif

void input_stream::use_zlib_only(bool on) { zlib_only.store(on); }

bool input_stream::has_isal() { return TRELVO_WITH_ISAL != 0; }

input_stream::input_stream() : raw(new unsigned char[RAW_BLOCK]) {}

input_stream::~input_stream() {
    // No thread outlives its stream.
    stop_ahead();
    if (inflating)
        inflateEnd(&zs);
    if (fd >= 0)
        close(fd);
}

void input_stream::reset() {
    stop_ahead();
    if (fd >= 0)
        close(fd);
    fd = -1;
    name.clear();
    seekable = false;
    file_size = 0;
    how = LOOK;
    gzip = false;
    member_isal = false;
    member_start = 0;
    member_out = 0;
    skip = 0;
    file_read = 0;
    raw_pos = raw_end = 0;
    raw_eof = false;
    fault = NO_FAULT;
    fault_text.clear();
}

unsigned long long input_stream::set_read_ahead_min_size(unsigned long long bytes) {
    return read_ahead_min_size.exchange(bytes);
}

bool input_stream::open(const char *path) {
    name = path;
    do
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st {};
    // A broken member is read again from its start: only a regular file can go back.
    seekable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    file_size = seekable ? static_cast<unsigned long long>(st.st_size) : 0;
    return true;
}

bool input_stream::same_file(int other) const {
    struct stat a {};
    struct stat b {};
    return fd >= 0 && fstat(fd, &a) == 0 && fstat(other, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

unsigned long long input_stream::plain_file_size() const {
    struct stat st {};
    if (fd < 0 || gzip || how == LOOK || !seekable || fstat(fd, &st) != 0)
        return 0;
    return static_cast<unsigned long long>(st.st_size);
}

bool input_stream::load() {
    if (raw_eof)
        return false;
    if (raw_pos > 0) {
        std::memmove(raw.get(), raw.get() + raw_pos, raw_end - raw_pos);
        raw_end -= raw_pos;
        raw_pos = 0;
    }
    for (;;) {
        const ssize_t n = ::read(fd, raw.get() + raw_end, RAW_BLOCK - raw_end);
        if (n > 0) {
            raw_end += static_cast<std::size_t>(n);
            file_read += n;
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        raw_eof = true;
        if (n < 0) {
            fault = READ_FAULT;
            fault_text = name + ": " + std::strerror(errno);
        }
        return false;
    }
}

void input_stream::set_gzip_fault(const char *text) {
    fault = STREAM_FAULT;
    fault_text = name + ": " + text;
}

// What follows the end of a member, or the very start: another member, plain data (at the
// start only) or, after a member, trailing bytes that are passed over as the end.
void input_stream::look() {
    while (raw_end - raw_pos < 2 && load()) {
    }
    if (fault != NO_FAULT) {
        how = DONE;
        return;
    }
    const unsigned char *p = raw.get() + raw_pos;
    if (!(raw_end - raw_pos >= 2 && p[0] == GZIP_MAGIC_0 && p[1] == GZIP_MAGIC_1)) {
        how = gzip ? DONE : COPY;
        return;
    }
    gzip = true;
    how = GZIP;
    member_start = file_read - static_cast<long long>(raw_end - raw_pos);
    member_out = 0;
    skip = 0;
    held_pos = held_end = 0;
    if (seekable && !zlib_only.load() && start_isal_member())
        return;
    member_isal = false;
    start_zlib();
}

std::size_t input_stream::read_copy(char *buf, std::size_t n) {
    if (raw_pos < raw_end) {
        const std::size_t take = std::min(n, raw_end - raw_pos);
        std::memcpy(buf, raw.get() + raw_pos, take);
        raw_pos += take;
        return take;
    }
    // Nothing buffered: straight into the caller's buffer, no copy.
    for (;;) {
        const ssize_t r = ::read(fd, buf, n);
        if (r > 0) {
            file_read += r;
            return static_cast<std::size_t>(r);
        }
        if (r < 0 && errno == EINTR)
            continue;
        raw_eof = true;
        if (r < 0) {
            fault = READ_FAULT;
            fault_text = name + ": " + std::strerror(errno);
        }
        how = DONE;
        return 0;
    }
}

std::size_t input_stream::inflate_zlib(char *buf, std::size_t n) {
    if (raw_pos == raw_end)
        load();
    if (fault != NO_FAULT) {
        how = DONE;
        return 0;
    }
    // After a redo, the first bytes were handed out by ISA-L already: inflate them into
    // scratch and drop them.
    unsigned char scratch[4096];
    const bool dropping = skip > 0;
    zs.next_in = raw.get() + raw_pos;
    zs.avail_in = static_cast<uInt>(raw_end - raw_pos);
    const std::size_t room =
        dropping ? static_cast<std::size_t>(std::min<unsigned long long>(skip, sizeof scratch))
                 : std::min<std::size_t>(n, 1u << 30);
    zs.next_out = dropping ? scratch : reinterpret_cast<Bytef *>(buf);
    zs.avail_out = static_cast<uInt>(room);
    const int ret = inflate(&zs, Z_NO_FLUSH);
    const std::size_t made = room - zs.avail_out;
    raw_pos = raw_end - zs.avail_in;
    if (dropping)
        skip -= made;
    else
        member_out += made;
    if (ret == Z_BUF_ERROR && made == 0 && raw_eof && raw_pos == raw_end) {
        // Inflate needs input that will never come: the member was cut off.
        set_gzip_fault("unexpected end of file");
        how = DONE;
    } else if (ret == Z_STREAM_END) {
        how = LOOK;
    } else if (ret == Z_DATA_ERROR) {
        // Everything inflated before the fault has been handed out; nothing after it is.
        set_gzip_fault(zs.msg != nullptr ? zs.msg : "compressed data error");
        how = DONE;
    } else if (ret == Z_MEM_ERROR) {
        set_gzip_fault("out of memory");
        how = DONE;
    } else if (ret == Z_STREAM_ERROR || ret == Z_NEED_DICT) {
        set_gzip_fault("internal error: inflate stream corrupt");
        how = DONE;
    }
    return dropping ? 0 : made;
}

void input_stream::start_zlib() {
    if (inflating) {
        inflateReset(&zs);
        return;
    }
    zs = z_stream{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) {
        set_gzip_fault("out of memory");
        how = DONE;
        return;
    }
    inflating = true;
}

void input_stream::rewind_member() {
    member_isal = false;
    if (lseek(fd, static_cast<off_t>(member_start), SEEK_SET) != member_start) {
        fault = READ_FAULT;
        fault_text = name + ": " + std::strerror(errno);
        how = DONE;
        return;
    }
    file_read = member_start;
    raw_pos = raw_end = 0;
    raw_eof = false;
    skip = member_out;
}

void input_stream::redo_member_with_zlib() {
    rewind_member();
    if (how != DONE)
        start_zlib();
}

#if TRELVO_WITH_ISAL
namespace {

// What a member's history holds before its first byte while its opening is inflated: two
// different fillings, so that a byte taken from there shows as a difference.
constexpr std::size_t WINDOW = 32768;
unsigned char *window_filled_with(unsigned char byte) {
    static unsigned char zeros[WINDOW] = {};
    static unsigned char ones[WINDOW] = {};
    static const bool ready = [] {
        std::memset(ones, 0xFF, sizeof ones);
        return true;
    }();
    (void)ready;
    return byte == 0 ? zeros : ones;
}

void start_isal_state(inflate_state &state, unsigned char filling) {
    isal_inflate_init(&state);
    state.crc_flag = ISAL_GZIP;
    isal_inflate_set_dict(&state, window_filled_with(filling), WINDOW);
}

} // namespace

// ISA-L is less strict than zlib at the start of a member: a match that reaches back before
// the member's first byte gives filler bytes instead of an error. Past the first window no
// match can reach that far. So the opening is inflated twice with ISA-L, over a history of
// zeros and over one of 0xFF bytes: where both come out the same, nothing of it came from
// before the member, and zlib would have inflated the same bytes without complaint. Any other
// outcome (a fault, a cut, a difference) leaves the member to zlib whole, before a byte of it
// is handed out. This costs a fraction of letting zlib inflate the opening first.
bool input_stream::start_isal_member() {
    if (!isal)
        isal.reset(new isal_state);
    inflate_state &st = isal->state;
    start_isal_state(st, 0x00);
    std::size_t made = 0;
    int ret = ISAL_DECOMP_OK;
    while (made < OPENING && st.block_state != ISAL_BLOCK_FINISH) {
        if (raw_pos == raw_end && !load())
            break;
        st.next_in = raw.get() + raw_pos;
        st.avail_in = static_cast<std::uint32_t>(raw_end - raw_pos);
        st.next_out = isal->opening + made;
        st.avail_out = static_cast<std::uint32_t>(OPENING - made);
        ret = isal_inflate(&st);
        made = OPENING - st.avail_out;
        raw_pos = raw_end - st.avail_in;
        if (ret < 0 || ret == ISAL_NEED_DICT)
            break;
    }
    const bool whole = made >= OPENING || st.block_state == ISAL_BLOCK_FINISH;
    if (fault == NO_FAULT && ret >= 0 && ret != ISAL_NEED_DICT && whole && opening_stands(made)) {
        member_isal = true;
        held_end = made;
        return true;
    }
    // zlib reads the member again from its start; nothing was handed out, so nothing is skipped.
    fault = NO_FAULT;
    fault_text.clear();
    member_out = 0;
    rewind_member();
    return false;
}

bool input_stream::opening_stands(std::size_t made) {
    inflate_state &st = isal->check;
    start_isal_state(st, 0xFF);
    unsigned char in[16384];
    unsigned char out[OPENING];
    std::size_t got_out = 0;
    long long at = member_start;
    while (got_out < made && st.block_state != ISAL_BLOCK_FINISH) {
        const ssize_t got = pread(fd, in, sizeof in, static_cast<off_t>(at));
        if (got <= 0)
            return false;
        at += got;
        st.next_in = in;
        st.avail_in = static_cast<std::uint32_t>(got);
        while (st.avail_in > 0 && got_out < made && st.block_state != ISAL_BLOCK_FINISH) {
            st.next_out = out + got_out;
            st.avail_out = static_cast<std::uint32_t>(made - got_out);
            const int ret = isal_inflate(&st);
            got_out = made - st.avail_out;
            if (ret < 0 || ret == ISAL_NEED_DICT)
                return false;
        }
    }
    return got_out == made && std::memcmp(out, isal->opening, made) == 0;
}

std::size_t input_stream::inflate_isal(char *buf, std::size_t n) {
    inflate_state &st = isal->state;
    if (held_pos < held_end) {
        const std::size_t take = std::min(n, held_end - held_pos);
        std::memcpy(buf, isal->opening + held_pos, take);
        held_pos += take;
        member_out += take;
        if (held_pos == held_end && st.block_state == ISAL_BLOCK_FINISH)
            how = LOOK;
        return take;
    }
    if (raw_pos == raw_end)
        load();
    if (fault != NO_FAULT) {
        how = DONE;
        return 0;
    }
    st.next_in = raw.get() + raw_pos;
    st.avail_in = static_cast<std::uint32_t>(raw_end - raw_pos);
    const std::size_t room = std::min<std::size_t>(n, 1u << 30);
    st.next_out = reinterpret_cast<std::uint8_t *>(buf);
    st.avail_out = static_cast<std::uint32_t>(room);
    const int ret = isal_inflate(&st);
    const std::size_t made = room - st.avail_out;
    raw_pos = raw_end - st.avail_in;
    member_out += made;
    if (ret < 0 || ret == ISAL_NEED_DICT) {
        // zlib says exactly how much comes before the fault, and in which words.
        redo_member_with_zlib();
        return made;
    }
    if (st.block_state == ISAL_BLOCK_FINISH) {
        how = LOOK;
    } else if (made == 0 && raw_eof && raw_pos == raw_end) {
        // Cut off: zlib hands out what can still be inflated and names the end.
        redo_member_with_zlib();
    }
    return made;
}
#else
bool input_stream::start_isal_member() { return false; }
bool input_stream::opening_stands(std::size_t) { return false; }
std::size_t input_stream::inflate_isal(char *, std::size_t) { return 0; }
#endif

std::size_t input_stream::read_direct(char *buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        if (how == LOOK)
            look();
        if (how == DONE)
            break;
        if (how == COPY)
            got += read_copy(buf + got, n - got);
        else if (member_isal)
            got += inflate_isal(buf + got, n - got);
        else
            got += inflate_zlib(buf + got, n - got);
    }
    return got;
}

} // namespace Trelvo

namespace Trelvo {

// The inflating thread of one gzip stream: it fills the blocks of a small ring ahead of the
// reader, so that inflating the next block and parsing the last one use both cores.
struct input_stream::ahead {
    struct block {
        std::unique_ptr<char[]> data{new char[AHEAD_BLOCK]};
        std::size_t size = 0;
    };
    std::mutex lock;
    std::condition_variable changed;
    block ring[AHEAD_BLOCKS];
    std::size_t filled = 0; // blocks ready, from `first` on
    std::size_t first = 0;  // the block the reader takes next
    std::size_t taken = 0;  // bytes of ring[first] the reader has taken
    bool ended = false;     // the thread has handed out its last block
    bool stopping = false;  // the reader is gone: stop at once
    std::thread worker;
};

std::size_t input_stream::read(char *buf, std::size_t n) {
    // Small reads (detection's probe) read in the caller's thread, and so does every read while
    // the thread budget has no slot free; the first bulk read that finds one hands the rest of
    // the stream to a thread of its own.
    if (!threaded) {
        if (how == LOOK)
            look();
        // Plain content is copied about as fast as a thread could hand it over: only
        // inflating is worth a core of its own.
        // A pipe stays in the reader's thread: a thread blocked on a writer that never closes
        // could not be joined when the reader goes.
        if (n < AHEAD_MIN_READ || !reads_ahead())
            return read_direct(buf, n);
        thread_slot slot;
        if (!slot.try_claim() || !start_ahead(std::move(slot)))
            return read_direct(buf, n);
    }
    ahead &a = *pipe;
    std::size_t got = 0;
    std::unique_lock<std::mutex> hold(a.lock);
    while (got < n) {
        a.changed.wait(hold, [&] { return a.filled > 0 || a.ended; });
        if (a.filled == 0)
            break;
        ahead::block &b = a.ring[a.first];
        const std::size_t take = std::min(n - got, b.size - a.taken);
        std::memcpy(buf + got, b.data.get() + a.taken, take);
        got += take;
        a.taken += take;
        if (a.taken == b.size) {
            a.taken = 0;
            a.first = (a.first + 1) % AHEAD_BLOCKS;
            --a.filled;
            a.changed.notify_all();
        }
    }
    return got;
}

bool input_stream::reads_ahead() const {
    return how == GZIP && seekable && file_size >= read_ahead_min_size.load() &&
           read_ahead_allowed();
}

bool input_stream::start_ahead(thread_slot slot) {
    // The ring of an earlier input of a pooled stream serves again.
    if (!pipe)
        pipe.reset(new ahead);
    ahead &a = *pipe;
    a.filled = a.first = a.taken = 0;
    a.ended = a.stopping = false;
    if (helper != nullptr) {
        // The slot goes back when the job ends, at the end of the stream or of the reader.
        auto held = std::make_shared<thread_slot>(std::move(slot));
        if (helper->start_job([this, &a, held] {
                run_ahead(a);
                held->release();
            })) {
            threaded = true;
            return true;
        }
        // The pool's thread serves another stream: this one gets a thread of its own.
        slot = std::move(*held);
    }
    try {
        // The slot goes back when the thread ends, at the end of the stream or of the reader.
        a.worker = std::thread([this, &a]([[maybe_unused]] thread_slot held) { run_ahead(a); },
                               std::move(slot));
    } catch (const std::system_error &) {
        return false; // no thread to be had: the stream stays in the reader's thread
    }
    threaded = true;
    return true;
}

void input_stream::run_ahead(ahead &a) {
    std::unique_lock<std::mutex> hold(a.lock);
    std::size_t next = 0;
    for (;;) {
        a.changed.wait(hold, [&] { return a.filled < AHEAD_BLOCKS || a.stopping; });
        if (a.stopping)
            return;
        ahead::block &b = a.ring[next];
        // The block is the thread's own until it is counted as filled.
        hold.unlock();
        b.size = read_direct(b.data.get(), AHEAD_BLOCK);
        hold.lock();
        if (b.size > 0) {
            ++a.filled;
            next = (next + 1) % AHEAD_BLOCKS;
        }
        if (b.size < AHEAD_BLOCK || a.stopping) {
            // Short: the stream has ended, and its state is final from here on.
            a.ended = true;
            a.changed.notify_all();
            return;
        }
        a.changed.notify_all();
    }
}

void input_stream::stop_ahead() {
    if (!threaded)
        return;
    {
        std::lock_guard<std::mutex> hold(pipe->lock);
        pipe->stopping = true;
    }
    pipe->changed.notify_all();
    if (pipe->worker.joinable())
        pipe->worker.join();
    else
        helper->wait_job();
    threaded = false;
}

bool input_stream::read_ahead_allowed() { return !no_read_ahead.load(); }

void input_stream::use_read_ahead(bool on) { no_read_ahead.store(!on); }

} // namespace Trelvo
