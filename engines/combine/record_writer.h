// The record writer of combine_trelvo: one record of a reader as binary or text output.
#ifndef RECORD_WRITER_H
#define RECORD_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "trelvo.h"

enum { ASCII = 0, BINARY = 1 };

// A sample as a 16-bit word: truncated toward zero; NaN and values out of range give -32768.
std::int16_t sample_word(double v);

// count samples as little-endian row words; the portable form, the AVX2 form (x86-64 only,
// for processors that have it) and the one chosen at run time.
void pack_samples_portable(const double *samples, std::size_t count, std::uint16_t *words);
#if defined(__x86_64__) && defined(__GNUC__)
void pack_samples_avx2(const double *samples, std::size_t count, std::uint16_t *words);
#endif
void pack_samples(const double *samples, std::size_t count, std::uint16_t *words);

// One record as written: three rows of Trelvo::TRELVO::Max little-endian words.
struct record_image {
    std::uint16_t words[3][Trelvo::TRELVO::Max];
};
static_assert(sizeof(record_image::words) == Trelvo::TRELVO::BINARY_RECORD_BYTES,
              "a record image is the binary record, with no padding");

// The reader's current record as written, with the time words time0 and time1.
void pack_record(const Trelvo::TRELVO &reader, int time0, int time1, record_image &image);

// The same bytes from the words the reader kept (Trelvo::TRELVO::current_words, which must not
// be null), written to the Trelvo::TRELVO::BINARY_RECORD_BYTES bytes at out (any alignment): a
// sample word read and converted back is the word itself, so the words go out as the file stored
// them.
void pack_record_words(const Trelvo::TRELVO &reader, int time0, int time1, char *out);

// Appends the reader's current record to o: binary (ascii non-zero) as three rows of Max
// little-endian 16-bit words, or text (ascii 0) as three lines. 0 on success, -1 when a
// write failed (errno tells why).
int write_trelvo(int ascii, FILE *o, const Trelvo::TRELVO &reader);

#endif
