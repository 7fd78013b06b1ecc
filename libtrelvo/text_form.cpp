// Reader of the text form: records of three lines of numbers, after optional comment lines.
#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "trelvo_internal.h"

namespace Trelvo {

AsciiTRELVO::AsciiTRELVO(const char *path, TRELVO_arguments *arguments, opened_input *opened)
    : TRELVO(path, arguments, opened) {
    // readcomment() must come before parse_comment(), because it fills firstline.
    announce();
    readcomment();
    parse_comment(firstline.c_str());
}

AsciiTRELVO::~AsciiTRELVO() = default;

int AsciiTRELVO::readcomment() {
    // Editors on some systems begin text files with one.
    skip_byte_order_mark();
    // With '\r' dropped, a header ending in CR LF gives the same firstline as one ending in LF.
    return read_header_line('\n', '\r');
}

int AsciiTRELVO::read(atype &nn, int *rtime) {
    // The choice is made on the first call only. If the thread cannot be started, ahead_chosen
    // stays true, so every record is read in place.
    if (!ahead_chosen) {
        ahead_chosen = true;
        thread_slot slot;
        if (wants_text_parse_ahead(input != nullptr && input->plain_file_size() >= LARGE_TEXT_INPUT,
                                   slot)) {
            try {
                ahead.reset(new text_parse_ahead(length, std::move(slot)));
            } catch (const std::system_error &) {
                // No second thread to be had: the records are read in place.
            }
        }
    }
    if (!ahead)
        return read_in_place(nn, rtime);
    // Finding lines is cheap next to scanning them: fill every free slot, so that the worker
    // has records to scan while this thread hands records out.
    while (!finding_ended) {
        text_record *slot = ahead->free_slot();
        if (slot == nullptr)
            break;
        find_record(*slot);
        // The slot holding the first end or damage outcome is still published, so the taking side
        // sees it; no line is looked for after it.
        finding_ended = slot->outcome != READ_RECORD;
        ahead->publish();
    }
    const int ret = hand_out(*ahead->take(), nn, rtime);
    ahead->release();
    if (ret != READ_RECORD)
        ahead.reset(); // the stream has ended: no thread outlives it
    return ret;
}

// The three lines are copied up to a NUL or through the line feed, and line_end keeps running
// ends. Lines of 10, 12 and 9 bytes give 10, 22 and 31.
void AsciiTRELVO::find_record(text_record &record) {
    record.lines = 0;
    record.text.clear();
    record.damage.clear();
    // with_times records the file type when the lines were found, so hand_out() can notice a later
    // change.
    record.with_times = filetype == FT_NEW;
    for (int k = 0; k < 3; ++k) {
        const int found = next_data_line(record.damage);
        // The end before a record's first line is a plain end; before its second or third it is
        // damage naming how many lines were found.
        if (found == READ_END && k > 0) {
            record.damage = format_text(MSG_CUT_TEXT, get_fname().c_str(), k);
            record.outcome = READ_DAMAGED;
            return;
        }
        if (found != READ_RECORD) {
            record.outcome = found;
            return;
        }
        const char *line = input_data();
        const char *end = static_cast<const char *>(std::memchr(line, '\0', line_size));
        if (end == nullptr)
            end = line + line_size;
        record.text.insert(record.text.end(), line, end);
        record.line_end[k] = record.text.size();
        record.lines = k + 1;
        consume(line_size);
    }
    record.outcome = READ_RECORD;
}

int AsciiTRELVO::hand_out(text_record &record, atype &nn, int *rtime) {
    if (record.with_times != (filetype == FT_NEW)) {
        // The file type was changed after the record was scanned: scan it again as it is now.
        record.with_times = filetype == FT_NEW;
        scan_text_record(record, length, lin.data());
    }
    // Lines before the failed one are copied whole; the failed line contributes only its converted
    // values.
    const int whole = record.failed_line >= 0 ? record.failed_line : record.lines;
    for (int k = 0; k < whole; ++k)
        std::copy_n(record.samples.begin() +
                        static_cast<long>(static_cast<std::size_t>(k) * length),
                    length, nn[micorder[k]].begin());
    if (record.failed_line >= 0) {
        const int k = record.failed_line;
        std::copy_n(record.samples.begin() +
                        static_cast<long>(static_cast<std::size_t>(k) * length),
                    record.converted, nn[micorder[k]].begin());
        const std::size_t begin = k > 0 ? record.line_end[k - 1] : 0;
        report_damage(
            format_text(MSG_BAD_LINE, get_fname().c_str()) +
            format_text(
                MSG_FAILED_VALUE, record.failed_value,
                std::string(record.text.data() + begin, record.line_end[k] - begin).c_str()));
        return READ_DAMAGED;
    }
    if (record.outcome != READ_RECORD) {
        if (record.outcome == READ_DAMAGED)
            report_damage(record.damage);
        return record.outcome;
    }
    if (filetype == FT_NEW) {
        // The times come from the third line, as in read_in_place(), where each line's times
        // overwrite the last.
        rtime[0] = round_time(record.times[2][0]);
        rtime[1] = round_time(record.times[2][1]);
    }
    return READ_RECORD;
}

int AsciiTRELVO::read_in_place(atype &nn, int *rtime) {
    double t1 = 0.0, t2 = 0.0;
    std::string damage;
    for (int k = 0; k < 3; ++k) {
        const int found = next_data_line(damage);
        if (found == READ_END && k > 0) {
            report_damage(format_text(MSG_CUT_TEXT, get_fname().c_str(), k));
            return READ_DAMAGED;
        }
        // A plain end before the first line returns READ_END without a message.
        if (found == READ_DAMAGED)
            report_damage(damage);
        if (found != READ_RECORD)
            return found;
        const char *line = input_data();
        // The C scanner would stop at a NUL byte: the line ends there for scanning too.
        const char *end = static_cast<const char *>(std::memchr(line, '\0', line_size));
        if (end == nullptr)
            end = line + line_size;
        double times[2] = {0.0, 0.0};
        std::size_t converted = 0;
        // Values are scanned straight into the component micorder picks for line k, so a failed
        // line leaves its earlier values there.
        const int failed = scan_data_line(line, end, filetype == FT_NEW, length, times,
                                          nn[micorder[k]].data(), lin.data(), &converted);
        if (failed >= 0) {
            report_damage(
                format_text(MSG_BAD_LINE, get_fname().c_str()) +
                format_text(MSG_FAILED_VALUE, failed,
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

// Finds the next line, line feed included, within FBUFSIZE - 1 bytes. searched keeps bytes already
// checked from being checked again.
int AsciiTRELVO::next_line(std::string &damage) {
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
            damage = format_text(MSG_LINE_TOO_LONG, get_fname().c_str());
            return READ_DAMAGED;
        }
        // If no byte was added, the buffered bytes form a last line without a line feed. With 500
        // bytes and no line feed, line_size becomes 500.
        if (fill_input(have + 1) == have) {
            if (input_failed()) {
                damage = format_text(MSG_STREAM_ERROR, input_error_text().c_str());
                return READ_DAMAGED;
            }
            if (have == 0)
                return READ_END;
            line_size = have;
            return READ_RECORD;
        }
    }
}

int AsciiTRELVO::next_data_line(std::string &damage) {
    for (;;) {
        const int found = next_line(damage);
        if (found != READ_RECORD)
            return found;
        const char *p = input_data();
        // Lines beginning with '!', an ASCII letter or a line feed, or made only of scan spaces,
        // are consumed and skipped.
        const bool comment = p[0] == '!' || is_ascii_letter(p[0]) || p[0] == '\n' ||
                             std::all_of(p, p + line_size, is_scan_space);
        if (!comment)
            return READ_RECORD;
        consume(line_size);
    }
}

} // namespace Trelvo
