// The record writer of combine_trelvo.
#include "record_writer.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t RECORD_WORDS = Trelvo::TRELVO::Max;

// A word as stored: least significant byte first.
std::uint16_t to_le16(std::uint16_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<std::uint16_t>((w << 8) | (w >> 8));
#else
    return w;
#endif
}

} // namespace

std::int16_t sample_word(double v) {
    // Select, then convert: a form without branches that the compiler turns into vector code.
    const bool fits = (v > -32769.0) & (v < 32768.0);
    return static_cast<std::int16_t>(static_cast<int>(fits ? v : -32768.0));
}

void pack_samples_portable(const double *samples, std::size_t count, std::uint16_t *words) {
    for (std::size_t i = 0; i < count; ++i)
        words[i] = to_le16(static_cast<std::uint16_t>(sample_word(samples[i])));
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same eight samples at a time. The conversion instruction truncates toward zero and gives
// INT_MIN for NaN and values beyond int, so one range test on the integers does the rest:
// biased by 32768 a word fits in 0 to 65535; above it the bias is cleared, below it the
// unsigned packing saturates to 0, and removing the bias again gives -32768 for both.
__attribute__((target("avx2"))) void pack_samples_avx2(const double *samples, std::size_t count,
                                                       std::uint16_t *words) {
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i top = _mm_set1_epi32(65535);
    const __m128i unbias = _mm_set1_epi16(static_cast<short>(0x8000));
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i low = _mm_add_epi32(_mm256_cvttpd_epi32(_mm256_loadu_pd(samples + i)), bias);
        __m128i high = _mm_add_epi32(_mm256_cvttpd_epi32(_mm256_loadu_pd(samples + i + 4)), bias);
        low = _mm_andnot_si128(_mm_cmpgt_epi32(low, top), low);
        high = _mm_andnot_si128(_mm_cmpgt_epi32(high, top), high);
        const __m128i packed = _mm_xor_si128(_mm_packus_epi32(low, high), unbias);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(words + i), packed);
    }
    pack_samples_portable(samples + i, count - i, words + i);
}
#endif

// Row words from samples, with the vector form where the processor has it.
void pack_samples(const double *samples, std::size_t count, std::uint16_t *words) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        pack_samples_avx2(samples, count, words);
        return;
    }
#endif
    pack_samples_portable(samples, count, words);
}

int write_trelvo(int ascii, FILE *o, const Trelvo::TRELVO &reader) {
    const std::size_t length = reader.get_length();
    if (ascii == ASCII) {
        for (std::size_t j = 0; j < 3; ++j) {
            if (std::fprintf(o, "%d %d ", reader.time[0], reader.time[1]) < 0)
                return -1;
            for (std::size_t i = 0; i < length; ++i)
                if (std::fprintf(o, "%g ", reader.current[j][i]) < 0)
                    return -1;
            if (std::fputc('\n', o) == EOF)
                return -1;
        }
        return 0;
    }
    record_image image;
    pack_record(reader, reader.time[0], reader.time[1], image);
    return std::fwrite(image.words, 1, sizeof image.words, o) == sizeof image.words ? 0 : -1;
}

void pack_record(const Trelvo::TRELVO &reader, int time0, int time1, record_image &image) {
    const std::size_t length = reader.get_length();
    for (std::size_t j = 0; j < 3; ++j) {
        std::uint16_t *row = image.words[j];
        row[0] = to_le16(static_cast<std::uint16_t>(time0));
        row[1] = to_le16(static_cast<std::uint16_t>(time1));
        pack_samples(reader.current[j].data(), length, row + 2);
        std::fill(row + 2 + length, row + RECORD_WORDS, std::uint16_t{0});
    }
}

void pack_record_words(const Trelvo::TRELVO &reader, int time0, int time1, char *out) {
    const std::size_t samples = 2 * reader.get_length();
    const std::uint16_t times[2] = {to_le16(static_cast<std::uint16_t>(time0)),
                                    to_le16(static_cast<std::uint16_t>(time1))};
    for (std::size_t j = 0; j < 3; ++j) {
        char *row = out + j * sizeof(record_image::words[0]);
        std::memcpy(row, times, sizeof times);
        std::memcpy(row + sizeof times, reader.current_words(j), samples);
        std::memset(row + sizeof times + samples, 0,
                    sizeof(record_image::words[0]) - sizeof times - samples);
    }
}
