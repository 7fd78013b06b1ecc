// Detection of the form by content, and opening a reader of that form.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "trelvo_internal.h"

namespace Trelvo {
inline namespace detail {

namespace {

// Whether a line begins with three numbers, as the text form's data lines do.
bool starts_with_three_numbers(const char *p) {
    float a, b, c;
    return std::sscanf(p, "%f %f %f", &a, &b, &c) == 3;
}

// The first line from p on that the text reader would not pass over as a comment line ('!' or
// a letter first) or a line of white space; null when none begins before end.
const char *first_data_line(const char *p, const char *end) {
    while (p < end && *p != '\0') {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', end - p));
        const char *line_end = nl != nullptr ? nl : end;
        const bool comment =
            *p == '!' || is_ascii_letter(*p) ||
            std::all_of(p, line_end, [](char c) { return c == '\0' || is_scan_space(c); });
        if (!comment)
            return p;
        if (nl == nullptr)
            return nullptr;
        p = nl + 1;
    }
    return nullptr;
}

const char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

} // namespace

probe_result classify_probe(char *buf) {
    buf[PROBE_SIZE - 1] = '\0';
    char *eol = std::find_if(buf, buf + PROBE_SIZE - 1, is_eol);
    if (eol == buf + PROBE_SIZE - 1)
        return PROBE_NO_EOL;
    // A line feed ends the header line of the text form ("\n" or "\r\n"); the binary form's
    // ends with a carriage return alone.
    const bool text_end = *eol == '\n' || eol[1] == '\n';
    *eol = '\0';
    const bool bom = text_end && std::memcmp(buf, BYTE_ORDER_MARK, 3) == 0;
    const char *header = bom ? buf + 3 : buf;
    const bool recognized = validate_comment(header);
    // A length marker makes a header line, and so does the old type's leading T, which no
    // recognizer accepts: without it a text file of the old type could never be read as text.
    const bool valid = recognized || marker_length(header) != 0 || header[0] == 'T';
    probe_result result = PROBE_BINARY;
    if (valid && !bom && eol[1] != '\0' && starts_with_three_numbers(eol + 1)) {
        result = PROBE_TEXT;
    } else if (valid && text_end) {
        // Comment and blank lines may come between the header line and the first data line.
        const char *line = first_data_line(eol + 1, buf + PROBE_SIZE - 1);
        if (line != nullptr && starts_with_three_numbers(line))
            result = PROBE_TEXT;
    }
    // Whatever is read as binary is warned about as it always was: its header is taken whole.
    if (bom && result == PROBE_BINARY ? true : !recognized)
        warn(MSG_INVALID_COMMENT);
    return result;
}

const char *foreign_format(const char *content, std::size_t size, bool *compressed) {
    struct signature {
        const char *magic;
        std::size_t size;
        const char *what;
        bool compressed;
    };
    static const signature signatures[] = {
        {"\xFD"
         "7zXZ\x00",
         6, "xz-compressed data", true},
        {"\x28\xB5\x2F\xFD", 4, "zstd-compressed data", true},
        {"\x04\x22\x4D\x18", 4, "lz4-compressed data", true},
        {"LZIP", 4, "lzip-compressed data", true},
        {"\x1F\x9D", 2, "compress-compressed data", true},
        {"PK\x03\x04", 4, "zip archive", true},
        {"PK\x05\x06", 4, "zip archive", true},
        {"7z\xBC\xAF\x27\x1C", 6, "7z archive", true},
        {"\x89PNG\r\n\x1A\n", 8, "PNG image", false},
        {"%PDF-", 5, "PDF document", false},
        {"\xFF\xD8\xFF", 3, "JPEG image", false},
        {"GIF87a", 6, "GIF image", false},
        {"GIF89a", 6, "GIF image", false},
    };
    for (const signature &s : signatures)
        if (size >= s.size && std::memcmp(content, s.magic, s.size) == 0) {
            *compressed = s.compressed;
            return s.what;
        }
    // bzip2: "BZh", the block size digit, then the first block's magic number.
    if (size >= 10 && std::memcmp(content, "BZh", 3) == 0 && content[3] >= '1' &&
        content[3] <= '9' && std::memcmp(content + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0) {
        *compressed = true;
        return "bzip2-compressed data";
    }
    return nullptr;
}

} // namespace detail

TRELVO *detect(const char *fname, TRELVO_arguments *arguments) {
    // One open for both the probe and the reader, so that a pipe reads like the file it carries.
    std::unique_ptr<opened_input> opened(new opened_input);
    if (arguments->m_pool != nullptr)
        opened->stream = arguments->m_pool->own().take_stream();
    else
        opened->stream.reset(new input_stream);
    input_stream &in = *opened->stream;
    errno = 0;
    if (!in.open(fname)) {
        std::string text;
        if (errno != 0)
            text = format_text(MSG_GZOPEN_PROBE, std::strerror(errno));
        fail(fname, text + format_text(MSG_CANT_OPEN, fname));
    }
    std::vector<char> buf(PROBE_SIZE, '\0');
    const std::size_t got = in.read(buf.data(), PROBE_SIZE);
    if (got < PROBE_SIZE && in.failed() && !in.failed_in_stream())
        fail(fname, format_text(MSG_ZLIB_ERROR, in.fault_message().c_str()));
    bool compressed = false;
    if (const char *what = foreign_format(buf.data(), got, &compressed))
        fail(fname,
             format_text(compressed ? MSG_COMPRESSED_FORMAT : MSG_FOREIGN_FORMAT, fname, what));
    // A broken gzip stream is damage, found by the reader after the records before it.
    const bool broken = got < PROBE_SIZE && in.failed();
    if (got < PROBE_SIZE && !broken)
        fail(fname, format_text(MSG_SHORT_FILE, fname));
    opened->head.assign(buf.data(), got);
    const std::string name(fname);
    const reading_input naming(name);
    probe_result form = classify_probe(buf.data());
    if (form == PROBE_NO_EOL) {
        if (!broken)
            fail(fname, format_text(MSG_NO_EOL, fname));
        form = PROBE_BINARY;
    }
    if (form == PROBE_TEXT)
        return new AsciiTRELVO(fname, arguments, opened.get());
    return new BinaryTRELVO(fname, arguments, opened.get());
}

TRELVO *detect(const char *fname, bool concat, TRELVO::TRELVO_FILETYPE filetype,
               bool fail_parse_path) {
    TRELVO_arguments arguments;
    arguments.m_concat = concat;
    arguments.m_filetype = filetype;
    arguments.m_fail_parse_path = fail_parse_path;
    return detect(fname, &arguments);
}

} // namespace Trelvo
