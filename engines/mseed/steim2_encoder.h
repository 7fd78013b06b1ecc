// Steim-2 data frames from 32-bit samples, word for word as libmseed 2 packs them, at a fraction
// of its cost: every word's packing is chosen ahead, for many differences at once.
#ifndef TRELVO_STEIM2_ENCODER_H
#define TRELVO_STEIM2_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mseed {

// What one record's frames took.
struct steim2_fill {
    std::size_t samples = 0; // samples packed, from the first on
    std::size_t frames = 0;  // 64-byte frames written
    bool ok = true;          // false: a difference needs more than 30 bits; nothing is valid
};

// Fills the data frames of one record. Reused from record to record, so that its working space
// is allocated once.
class steim2_encoder {
public:
    // Packs as many of samples[0, count) as at most frames frames hold into out (big-endian, as
    // miniSEED writes Steim), densest packing first, as libmseed does: a word takes the most
    // differences (7 x 4 bits, 6 x 5, 5 x 6, 4 x 8, 3 x 10, 2 x 15, 1 x 30) that fit. The first
    // difference is first_difference: 0 at the start of a run, later the step from the previous
    // record's last sample, as libmseed keeps its compression history. Writes only the frames
    // used; out must have room for frames * 64 bytes.
    steim2_fill encode(const std::int32_t *samples, std::size_t count, std::size_t frames,
                       unsigned char *out, std::int32_t first_difference);

private:
    std::vector<std::int32_t> diffs_;
    std::vector<std::uint8_t> reach_; // per difference: the most a word holding it may take
    std::vector<std::uint8_t> sizes_; // per difference: the size of a word starting there
};

namespace steim2_detail {
// Differences a word starting at reach may take: the largest n (0 to 7) such that each of the
// first n values of reach is at least n. reach must be readable for seven values.
int word_size_portable(const std::uint8_t *reach);
// The same at count places at once: sizes[i] for reach + i (readable to reach[count + 5]).
void word_sizes(const std::uint8_t *reach, std::size_t count, std::uint8_t *sizes);
} // namespace steim2_detail

} // namespace mseed

#endif
