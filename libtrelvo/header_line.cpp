// Header-line recognition: the three accepted forms, the length marker, and the reader's
// evaluation of its header text.
#include <cstdio>

#include "trelvo_internal.h"

namespace Trelvo {
inline namespace detail {

// It succeeds once the frequency after the literal "!Tidserier" converts; gain is optional. A line
// such as "!Tidserier sampfrek: 100" fails here because %lf cannot read "sampfrek", and falls to
// type 2.
bool valid_comment_type1(const char *comment, arguments &arg) {
    return std::sscanf(comment, "!Tidserier %lf %d", &arg.frequency, &arg.gain) >= 1;
}

bool valid_comment_type2(const char *comment, arguments &arg) {
    return std::sscanf(comment, "!Tidserier  sampfrek: %lf gain: %d", &arg.frequency, &arg.gain) >=
           1;
}

bool valid_comment_type3(const char *comment, arguments &arg) {
    // For "!S512Tidserier sampfrek: 100 ..." this yields c 'S', len 512 and frequency 100; each
    // %255[^ ] writes at most 255 characters and a NUL, so the date and time buffers need 256
    // bytes.
    int n = std::sscanf(comment,
                        "!%c%dTidserier sampfrek: %lf gain: %d station: %c date: %255[^ ] "
                        "time: %255[^ ]",
                        &arg.c, &arg.len, &arg.frequency, &arg.gain, &arg.station,
                        arg.date_from_comment.data(), arg.time_from_comment.data());
    // The letter, the length and the frequency must all convert.
    if (n < 3)
        return false;
    // Other lengths only warn; the line is still accepted if its letter fits.
    if (arg.len != 128 && arg.len != 512)
        warn(format_text(MSG_NONSTANDARD_LENGTH, arg.len));
    arg.unixtime = arg.c == 'U';
    return arg.c == 'S' || arg.c == 'U';
}

bool recognize_comment(const char *comment, arguments &arg) {
    return valid_comment_type1(comment, arg) || valid_comment_type2(comment, arg) ||
           valid_comment_type3(comment, arg);
}

std::size_t marker_length(const char *line) {
    std::size_t n = 0;
    // %*[!SUsu] passes over a run of those letters unstored, so "!S512" gives 512, while "!S256"
    // or a line without a number gives 0.
    if (std::sscanf(line, "!%*[!SUsu]%zu", &n) == 1 && (n == 128 || n == 512))
        return n;
    return 0;
}

bool validate_comment(const char *comment) {
    double frequency = -1.0;
    int gain = -1;
    char station = 0;
    char c = 0;
    int len = 0;
    bool unixtime = false;
    // Scratch fields keep the probe from touching any reader's state.
    std::vector<char> date(512, '\0');
    std::vector<char> time(512, '\0');
    arguments arg(frequency, gain, station, c, len, unixtime, date, time);
    return recognize_comment(comment, arg);
}

} // namespace detail

bool TRELVO::parse_comment(const char *comment) {
    // Reset first, so nothing from an earlier header survives a line that sets fewer fields.
    gain = -1;
    frequency = -1.0;
    date_from_comment[0] = '\0';
    time_from_comment[0] = '\0';
    char c = 0;
    int len = 0;
    arguments arg(frequency, gain, station, c, len, unixtime, date_from_comment, time_from_comment);
    const reading_input naming(source_path);
    if (recognize_comment(comment, arg))
        return true;
    warn(source_path, MSG_INVALID_COMMENT);
    // An unrecognized header still reads, at the fixed rate of 18.
    frequency = 18.0;
    return false;
}

} // namespace Trelvo
