// combine_trelvo: joins data files of either form into one binary data file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "trelvo.h"
#include "version.h"
#include "vintu.h"

namespace {

enum { ASCII = 0, BINARY = 1 };

constexpr char MSG_NO_OUTPUT[] = "Error: no output filename\n";
constexpr char MSG_CANT_OPEN_OUTPUT[] = "Can't open %s for writing\n";
constexpr char MSG_CANT_WRITE[] = "Error: can't write %s: %s\n";
constexpr char MSG_OUTPUT_IS_INPUT[] = "Error: output %s is also an input; nothing written\n";

constexpr std::size_t OUTPUT_BUFFER = 1 << 20;
constexpr std::size_t RECORD_WORDS = Trelvo::TRELVO::Max;

// A sample as a 16-bit word: truncated toward zero; NaN and values out of range give -32768.
std::int16_t sample_word(double v) {
    // Select, then convert: a form without branches that the compiler turns into vector code.
    const bool fits = (v > -32769.0) & (v < 32768.0);
    return static_cast<std::int16_t>(static_cast<int>(fits ? v : -32768.0));
}

// A word as stored: least significant byte first.
std::uint16_t to_le16(std::uint16_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<std::uint16_t>((w << 8) | (w >> 8));
#else
    return w;
#endif
}

// The directory of path resolved, plus its last component: how a file that does not exist
// yet would be named once it did.
std::string resolved_path(const char* path) {
    std::string dir(path);
    std::string leaf;
    const std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos) {
        leaf = dir;
        dir = ".";
    } else {
        leaf = dir.substr(slash + 1);
        dir = slash == 0 ? "/" : dir.substr(0, slash);
    }
    char* real = realpath(dir.c_str(), nullptr);
    if (real == nullptr)
        return std::string(path);
    std::string result(real);
    std::free(real);
    return result + "/" + leaf;
}

// Whether writing the output would change one of the inputs.
bool output_is_an_input(const char* output, const std::vector<const char*>& inputs) {
    struct stat out {};
    const bool exists = stat(output, &out) == 0;
    const std::string out_path = exists ? std::string() : resolved_path(output);
    for (const char* input : inputs) {
        struct stat in {};
        if (exists) {
            if (stat(input, &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
                return true;
        } else if (resolved_path(input) == out_path) {
            return true;
        }
    }
    return false;
}

void pack_samples_portable(const double* samples, std::size_t count, std::uint16_t* words) {
    for (std::size_t i = 0; i < count; ++i)
        words[i] = to_le16(static_cast<std::uint16_t>(sample_word(samples[i])));
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same eight samples at a time. The conversion instruction truncates toward zero and gives
// INT_MIN for NaN and values beyond int, so one range test on the integers does the rest:
// biased by 32768 a word fits in 0 to 65535; above it the bias is cleared, below it the
// unsigned packing saturates to 0, and removing the bias again gives -32768 for both.
__attribute__((target("avx2"))) void pack_samples_avx2(const double* samples, std::size_t count,
                                                       std::uint16_t* words) {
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
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i), packed);
    }
    pack_samples_portable(samples + i, count - i, words + i);
}
#endif

// Row words from samples, with the vector form where the processor has it.
void pack_samples(const double* samples, std::size_t count, std::uint16_t* words) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        pack_samples_avx2(samples, count, words);
        return;
    }
#endif
    pack_samples_portable(samples, count, words);
}

} // namespace

// Writes the usage text to standard output.
void usage(int /*argc*/, char** argv) {
    std::printf("\nUsage: %s [options] --out result trelvofile...\n\n", argv[0]);
    std::printf("Combine all given trelvofiles to a single trelvofile\n\n");
    std::printf("options:\n");
    std::printf("  --help         This message\n\n");
    std::printf("%s\n", Version);
    std::printf("%s\n", Origin);
    std::printf("%s\n", Contact);
}

// Appends the reader's current record to o: binary (ascii non-zero) as three rows of Max
// little-endian 16-bit words, or text (ascii 0) as three lines. 0 on success, -1 when a
// write failed (errno tells why).
int write_trelvo(int ascii, FILE* o, const Trelvo::TRELVO& reader) {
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
    std::uint16_t image[3][RECORD_WORDS];
    for (std::size_t j = 0; j < 3; ++j) {
        std::uint16_t* row = image[j];
        row[0] = to_le16(static_cast<std::uint16_t>(reader.time[0]));
        row[1] = to_le16(static_cast<std::uint16_t>(reader.time[1]));
        pack_samples(reader.current[j].data(), length, row + 2);
        std::fill(row + 2 + length, row + RECORD_WORDS, std::uint16_t{0});
    }
    return std::fwrite(image, 1, sizeof image, o) == sizeof image ? 0 : -1;
}

int main(int argc, char** argv) {
    if (argc == 1) {
        usage(argc, argv);
        return 0;
    }
    if (get_option(argc, argv, "help", 1, 0)) {
        usage(argc, argv);
        return 0;
    }
    char* foutname = nullptr;
    if (!get_option_string(argc, argv, "out", &foutname)) {
        std::fputs(MSG_NO_OUTPUT, stderr);
        usage(argc, argv);
        return 1;
    }
    // The inputs are known before the output is touched, so that an output that is also an
    // input can be refused while every file is still as it was.
    std::vector<const char*> inputs;
    for (int opt_start = get_first_unused_mark(argc, argv, 1); opt_start != 0;
         opt_start = get_first_unused_mark(argc, argv, opt_start + 1))
        inputs.push_back(argv[opt_start]);
    if (output_is_an_input(foutname, inputs)) {
        std::fprintf(stderr, MSG_OUTPUT_IS_INPUT, foutname);
        return 1;
    }
    FILE* fout = std::fopen(foutname, "wb");
    if (fout == nullptr) {
        std::fprintf(stderr, MSG_CANT_OPEN_OUTPUT, foutname);
        usage(argc, argv);
        return 1;
    }
    // A buffer of our own: the C library ignores the size when it is left to allocate one.
    std::vector<char> out_buffer(OUTPUT_BUFFER);
    std::setvbuf(fout, out_buffer.data(), _IOFBF, out_buffer.size());
    auto write_failed = [&]() {
        std::fprintf(stderr, MSG_CANT_WRITE, foutname, std::strerror(errno));
        std::fclose(fout);
        return 1;
    };

    bool first = true;
    bool damaged = false;
    for (const char* input : inputs) {
        std::unique_ptr<Trelvo::TRELVO> reader(
            Trelvo::detect(input, true, Trelvo::TRELVO::FT_NEW, false));
        while (reader->getdata() != -1) {
            if (first) {
                const char* header = reader->firstline.c_str();
                const std::size_t size = std::strlen(header);
                if (std::fwrite(header, 1, size, fout) != size || std::fputc('\r', fout) == EOF)
                    return write_failed();
            }
            first = false;
            if (write_trelvo(BINARY, fout, *reader) != 0)
                return write_failed();
        }
        damaged = damaged || reader->ended_on_damage();
    }
    if (std::fflush(fout) != 0 || std::ferror(fout))
        return write_failed();
    if (std::fclose(fout) != 0) {
        std::fprintf(stderr, MSG_CANT_WRITE, foutname, std::strerror(errno));
        return 1;
    }
    return damaged ? 1 : 0;
}
