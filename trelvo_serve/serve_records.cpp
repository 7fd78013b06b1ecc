// Reading miniSEED 2 fixed headers and blockettes 1000 and 1001 for a record's time extent.
#include "serve_records.h"

#include <cmath>

#include "trelvo.h"

namespace serve {

namespace {

// Big-endian: the first byte is the high one, so 0x01 0x00 gives 256.
unsigned be16(const unsigned char *p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

int signed16(const unsigned char *p) {
    const unsigned u = be16(p);
    // Two's complement: 0xFFFF gives -1.
    return u >= 0x8000 ? static_cast<int>(u) - 0x10000 : static_cast<int>(u);
}

// A positive value multiplies and a negative one divides: factor 100 with multiplier 1 gives 100
// samples per second, factor -10 with multiplier 1 gives 0.1; zero in either gives 0.
double sample_rate(int factor, int multiplier) {
    if (factor == 0 || multiplier == 0)
        return 0.0;
    const double f = factor, m = multiplier;
    if (factor > 0)
        return multiplier > 0 ? f * m : -f / m;
    return multiplier > 0 ? -m / f : 1.0 / (f * m);
}

} // namespace

bool read_record_extent(const unsigned char *data, std::size_t size, record_extent &r) {
    if (size < 48)
        return false;
    // The first six bytes must be digits or blanks, otherwise the bytes are not taken for a
    // record.
    for (int k = 0; k < 6; ++k)
        if (data[k] != ' ' && (data[k] < '0' || data[k] > '9'))
            return false;
    const unsigned char quality = data[6];
    if (quality != 'D' && quality != 'R' && quality != 'Q' && quality != 'M')
        return false;
    const unsigned year = be16(data + 20), doy = be16(data + 22);
    const unsigned hour = data[24], minute = data[25], second = data[26];
    const unsigned fraction = be16(data + 28);
    if (year < 1900 || year > 2500 || doy < 1 || doy > 366 || hour > 23 || minute > 59 ||
        second > 60 || fraction > 9999)
        return false;
    const unsigned samples = be16(data + 30);
    const double rate = sample_rate(signed16(data + 32), signed16(data + 34));
    // Blockettes: 1000 gives the record length, 1001 the microseconds beyond the fraction.
    std::size_t length = 0;
    int micro_offset = 0;
    std::size_t next = be16(data + 46);
    // Follows the blockette chain from the offset at byte 46, at most eight hops, while a
    // blockette's eight bytes fit in size; a next offset that does not move forward ends the walk,
    // so a chain that loops stops.
    for (int hops = 0; next >= 48 && next + 8 <= size && hops < 8; ++hops) {
        const unsigned type = be16(data + next);
        if (type == 1000) {
            const unsigned exponent = data[next + 6];
            // Exponents 7 to 20 give records of 128 bytes up to 1 MiB; any other refuses the
            // record.
            if (exponent < 7 || exponent > 20)
                return false;
            length = std::size_t{1} << exponent;
        } else if (type == 1001) {
            // A signed byte: -128 to 127 microseconds added to the start.
            micro_offset = static_cast<signed char>(data[next + 5]);
        }
        const std::size_t following = be16(data + next + 2);
        if (following <= next)
            break;
        next = following;
    }
    // A record without blockette 1000 has no known length and is refused.
    if (length == 0)
        return false;
    const long long days = Trelvo::days_from_civil(year, 1, 1) + doy - 1;
    const micros start = (days * 86400 + hour * 3600 + minute * 60 + second) * 1000000LL +
                         fraction * 100LL + micro_offset;
    r.length = length;
    r.start = start;
    // E.g. 100 samples at 20 per second span 5 s, so end is start plus 5000000; a rate of 0 gives
    // end equal to start.
    r.end = rate > 0 ? start + static_cast<micros>(std::llround(samples / rate * 1e6)) : start;
    return true;
}

} // namespace serve
