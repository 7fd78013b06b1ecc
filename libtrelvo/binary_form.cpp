// Reader of the binary form: records of three blocks of little-endian 16-bit words.
#include <cstdint>
#include <cstring>

#include "trelvo_internal.h"

namespace Trelvo {
inline namespace detail {

// Built for AVX2 as well and chosen at run time, so that the library stays portable. The
// choice runs before ThreadSanitizer's runtime is up, so its builds keep the one portable form.
#if defined(__SANITIZE_THREAD__)
#define TRELVO_WORD_CLONES
#else
#define TRELVO_WORD_CLONES __attribute__((target_clones("avx2", "default")))
#endif
TRELVO_WORD_CLONES void unpack_words(const char *words, std::size_t count, double *samples) {
    for (std::size_t j = 0; j < count; ++j) {
        std::uint16_t w;
        std::memcpy(&w, words + 2 * j, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        w = static_cast<std::uint16_t>((w << 8) | (w >> 8));
#endif
        samples[j] = static_cast<std::int16_t>(w);
    }
}

} // namespace detail

BinaryTRELVO::BinaryTRELVO(const char *path, TRELVO_arguments *arguments, opened_input *opened)
    : TRELVO(path, arguments, opened) {
    announce();
    readcomment();
    parse_comment(firstline.c_str());
}

int BinaryTRELVO::readcomment() { return read_header_line('\r', -1); }

int BinaryTRELVO::read(atype &nn, int *rtime) {
    const std::size_t offset = filetype == FT_NEW ? 2 : 0;
    const std::size_t block = 2 * (length + offset);
    const std::size_t record = 3 * block;
    const std::size_t have = fill_input(record);
    if (have < record) {
        if (input_failed())
            report_damage(format_text(MSG_STREAM_ERROR, input_error_text().c_str()));
        else if (have == 0)
            return READ_END;
        else
            report_damage(format_text(MSG_CUT_BINARY, get_fname().c_str(), have));
        return READ_DAMAGED;
    }
    const char *bytes = input_data();
    if (kept_words) {
        std::array<std::vector<char>, 3> &words = words_of(nn);
        for (std::size_t k = 0; k < 3; ++k)
            std::memcpy(words[micorder[k]].data(), bytes + k * block + 2 * offset, 2 * length);
    } else {
        for (std::size_t k = 0; k < 3; ++k)
            unpack_words(bytes + k * block + 2 * offset, length, nn[micorder[k]].data());
    }
    if (filetype == FT_NEW) {
        short w[2];
        std::memcpy(w, bytes + 2 * block, sizeof w);
        w[0] = le16toh16(w[0]);
        w[1] = le16toh16(w[1]);
        if (unixtime) {
            rtime[0] = static_cast<unsigned short>(w[0]);
            rtime[1] = static_cast<unsigned short>(w[1]);
        } else {
            rtime[0] = w[0];
            rtime[1] = w[1];
        }
    }
    consume(record);
    return READ_RECORD;
}

} // namespace Trelvo
