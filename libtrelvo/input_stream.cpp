// The content of an input, opened once: a plain file or pipe as it is, gzip members inflated
// one after another, with the faults of the stream kept apart from a clean end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "trelvo_internal.h"

namespace Trelvo {
namespace {

constexpr unsigned char GZIP_MAGIC_0 = 0x1F;
constexpr unsigned char GZIP_MAGIC_1 = 0x8B;
// Raw bytes read at a time: large reads keep system calls few on plain files.
constexpr std::size_t RAW_BLOCK = 128 * 1024;

} // namespace

input_stream::input_stream() : raw(new unsigned char[RAW_BLOCK]) {}

input_stream::~input_stream() {
    if (inflating)
        inflateEnd(&zs);
    if (fd >= 0)
        close(fd);
}

bool input_stream::open(const char *path) {
    name = path;
    do
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd >= 0;
}

bool input_stream::same_file(int other) const {
    struct stat a {};
    struct stat b {};
    return fd >= 0 && fstat(fd, &a) == 0 && fstat(other, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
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
    if (raw_end - raw_pos >= 2 && p[0] == GZIP_MAGIC_0 && p[1] == GZIP_MAGIC_1) {
        if (!inflating) {
            zs = z_stream{};
            if (inflateInit2(&zs, 15 + 16) != Z_OK) {
                set_gzip_fault("out of memory");
                how = DONE;
                return;
            }
            inflating = true;
        } else {
            inflateReset(&zs);
        }
        gzip = true;
        how = GZIP;
        return;
    }
    how = gzip ? DONE : COPY;
}

std::size_t input_stream::read(char *buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        if (how == LOOK)
            look();
        if (how == DONE)
            break;
        if (how == COPY) {
            if (raw_pos == raw_end) {
                // Nothing buffered: straight into the caller's buffer, no copy.
                const ssize_t r = ::read(fd, buf + got, n - got);
                if (r > 0) {
                    got += static_cast<std::size_t>(r);
                    continue;
                }
                if (r < 0 && errno == EINTR)
                    continue;
                raw_eof = true;
                if (r < 0) {
                    fault = READ_FAULT;
                    fault_text = name + ": " + std::strerror(errno);
                }
                how = DONE;
                break;
            }
            const std::size_t take = std::min(n - got, raw_end - raw_pos);
            std::memcpy(buf + got, raw.get() + raw_pos, take);
            raw_pos += take;
            got += take;
            continue;
        }
        if (raw_pos == raw_end)
            load();
        if (fault != NO_FAULT) {
            how = DONE;
            break;
        }
        zs.next_in = raw.get() + raw_pos;
        zs.avail_in = static_cast<uInt>(raw_end - raw_pos);
        zs.next_out = reinterpret_cast<Bytef *>(buf + got);
        const std::size_t room = std::min<std::size_t>(n - got, 1u << 30);
        zs.avail_out = static_cast<uInt>(room);
        const int ret = inflate(&zs, Z_NO_FLUSH);
        const std::size_t made = room - zs.avail_out;
        got += made;
        raw_pos = raw_end - zs.avail_in;
        if (ret == Z_BUF_ERROR && made == 0 && raw_eof && raw_pos == raw_end) {
            // Inflate needs input that will never come: the member was cut off.
            set_gzip_fault("unexpected end of file");
            how = DONE;
            break;
        }
        if (ret == Z_STREAM_END) {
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
    }
    return got;
}

} // namespace Trelvo
