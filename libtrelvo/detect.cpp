// Detection of the form by content, and opening a reader of that form.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "trelvo_internal.h"

namespace Trelvo {
inline namespace detail {

probe_result classify_probe(char *buf) {
    buf[PROBE_SIZE - 1] = '\0';
    char *eol = std::find_if(buf, buf + PROBE_SIZE - 1, is_eol);
    if (eol == buf + PROBE_SIZE - 1)
        return PROBE_NO_EOL;
    *eol = '\0';
    bool valid = validate_comment(buf);
    if (!valid)
        warn(MSG_INVALID_COMMENT);
    // A length marker makes a header line, and so does the old type's leading T, which no
    // recognizer accepts: without it a text file of the old type could never be read as text.
    if (marker_length(buf) != 0 || buf[0] == 'T')
        valid = true;
    if (valid && eol[1] != '\0') {
        float a, b, c;
        if (std::sscanf(eol + 1, "%f %f %f", &a, &b, &c) == 3)
            return PROBE_TEXT;
    }
    return PROBE_BINARY;
}

} // namespace detail

TRELVO *detect(const char *fname, TRELVO_arguments *arguments) {
    std::vector<char> buf(PROBE_SIZE, '\0');
    errno = 0;
    gzFile probe = gzopen(fname, "rb");
    if (probe == nullptr) {
        std::string text;
        if (errno != 0)
            text = format(MSG_GZOPEN_PROBE, std::strerror(errno));
        fail(text + format(MSG_CANT_OPEN, fname));
    }
    const int got = gzread(probe, buf.data(), static_cast<unsigned>(PROBE_SIZE));
    int errnum = Z_OK;
    const std::string zmsg = gzerror(probe, &errnum);
    const std::string failure = got < 0 ? read_failure_text(probe, fname) : std::string();
    gzclose(probe);
    if (got < 0)
        fail(failure);
    if (static_cast<std::size_t>(got) < PROBE_SIZE)
        fail(errnum != Z_OK ? format(MSG_STREAM_ERROR, zmsg.c_str())
                            : format(MSG_SHORT_FILE, fname));
    switch (classify_probe(buf.data())) {
    case PROBE_NO_EOL:
        fail(format(MSG_NO_EOL, fname));
    case PROBE_TEXT:
        return new AsciiTRELVO(fname, arguments);
    case PROBE_BINARY:
        break;
    }
    return new BinaryTRELVO(fname, arguments);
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
