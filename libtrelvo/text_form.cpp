// Reader of the text form: records of three lines of numbers, after optional comment lines.
#include <algorithm>
#include <cstring>
#include <string>

#include "trelvo_internal.h"

namespace Trelvo {

AsciiTRELVO::AsciiTRELVO(const char *path, TRELVO_arguments *arguments, opened_input *opened)
    : TRELVO(path, arguments, opened) {
    announce();
    readcomment();
    parse_comment(firstline.c_str());
}

int AsciiTRELVO::readcomment() {
    // Editors on some systems begin text files with one.
    skip_byte_order_mark();
    return read_header_line('\n', '\r');
}

int AsciiTRELVO::read(atype &nn, int *rtime) {
    double t1 = 0.0, t2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        const int found = next_data_line();
        if (found == READ_END && k > 0) {
            report_damage(format(MSG_CUT_TEXT, get_fname().c_str(), k));
            return READ_DAMAGED;
        }
        if (found != READ_RECORD)
            return found;
        const char *line = input_data();
        // The C scanner would stop at a NUL byte: the line ends there for scanning too.
        const char *end = static_cast<const char *>(std::memchr(line, '\0', line_size));
        if (end == nullptr)
            end = line + line_size;
        double times[2] = {0.0, 0.0};
        std::size_t converted = 0;
        const int failed = scan_data_line(line, end, filetype == FT_NEW, length, times,
                                          nn[micorder[k]].data(), lin.data(), &converted);
        if (failed >= 0) {
            report_damage(format(MSG_BAD_LINE, get_fname().c_str()) +
                          format(MSG_FAILED_VALUE, failed,
                                 std::string(line, static_cast<std::size_t>(end - line)).c_str()));
            return READ_DAMAGED;
        }
        t1 = times[0];
        t2 = times[1];
        consume(line_size);
    }
    if (filetype == FT_NEW) {
        rtime[0] = round_time(t1);
        rtime[1] = round_time(t2);
    }
    return READ_RECORD;
}

int AsciiTRELVO::next_line() {
    const std::size_t limit = FBUFSIZE - 1;
    std::size_t searched = 0;
    for (;;) {
        const std::size_t have = available();
        const std::size_t span = std::min(have, limit);
        const char *p = input_data();
        if (span > searched) {
            const void *nl = std::memchr(p + searched, '\n', span - searched);
            if (nl != nullptr) {
                line_size = static_cast<std::size_t>(static_cast<const char *>(nl) - p) + 1;
                return READ_RECORD;
            }
            searched = span;
        }
        if (span >= limit) {
            // Typically the junk a logger leaves when it loses power: the records before it stay.
            report_damage(format(MSG_LINE_TOO_LONG, get_fname().c_str()));
            return READ_DAMAGED;
        }
        if (fill_input(have + 1) == have) {
            if (input_failed()) {
                report_damage(format(MSG_STREAM_ERROR, input_error_text().c_str()));
                return READ_DAMAGED;
            }
            if (have == 0)
                return READ_END;
            line_size = have;
            return READ_RECORD;
        }
    }
}

int AsciiTRELVO::next_data_line() {
    for (;;) {
        const int found = next_line();
        if (found != READ_RECORD)
            return found;
        const char *p = input_data();
        const bool comment = p[0] == '!' || is_ascii_letter(p[0]) || p[0] == '\n' ||
                             std::all_of(p, p + line_size, is_scan_space);
        if (!comment)
            return READ_RECORD;
        consume(line_size);
    }
}

} // namespace Trelvo
