// The combining engine: what front ends may use of it. A whole run of combine_trelvo as a
// function, the inputs' records into one binary output, for the tool and for programs that embed
// it (the archive, the Python module).
#ifndef TRELVO_COMBINE_ENGINE_H
#define TRELVO_COMBINE_ENGINE_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "trelvo.h"

namespace combine {

// A record as the run read it, for an observer (options::on_record); valid during the call.
struct record_seen {
    std::size_t input = 0;      // index of its input in the run's inputs
    char station = 0;           // the input's station letter
    double frequency = 0.0;     // sampling frequency, Hz
    bool timed = false;         // the record carries time words (not an old-type file)
    int time_words[2] = {0, 0}; // as the file holds them
    long long instant = 0;      // seconds since 1970, by the library's rule
    double duration = 0.0;      // samples / frequency
    std::size_t samples = 0;    // samples per channel
    const Trelvo::TRELVO *reader = nullptr;

    // Sample i (0 to samples - 1) of channel c (0 to 2) as the reader delivers it.
    double sample(std::size_t c, std::size_t i) const;
};

// What a run is asked to do beyond joining the records in command-line order. Each of these
// needs every input to carry time words.
struct options {
    // Records in order of their instant across all inputs (ties in command-line order).
    bool sort = false;
    // A record whose instant was already written for the same station and frequency is
    // dropped, whatever the order the run meets it in: silently when its samples are the same,
    // with a warning (and the outcome CONFLICTS) when they differ. Records that overlap written
    // data in part are kept and reported.
    bool dedupe = false;
    // Only records that overlap [start, end) (seconds since 1970, UTC).
    bool has_start = false;
    double start = 0.0;
    bool has_end = false;
    double end = 0.0;
    // Header kind U and every record's time words the two halves of its Unix instant.
    bool unix_time = false;

    // Called for every record read, in the order the run reads them, before the window and
    // de-duplication decide whether it is written: counting from the one read that combines.
    // Empty: nothing is called.
    std::function<void(const record_seen &)> on_record;
    // In the library's throwing mode, an input that cannot be opened or recognised is passed
    // over and handed here (its index and the library's error) instead of ending the run: the
    // run goes on with the others. Empty: the error is thrown, as ever.
    std::function<void(std::size_t input, const Trelvo::fatal_error &error)> on_unreadable;
    // Without sort, where the inputs are read one after another: on_input when input's reader
    // is open and about to give its first record, on_input_end once it gave its last (then
    // reader.ended_on_damage() tells how it ended). A fatal error or a failed write between
    // them ends the run without on_input_end. Not called with sort. Empty: nothing is called.
    std::function<void(std::size_t input, const Trelvo::TRELVO &reader)> on_input;
    std::function<void(std::size_t input, const Trelvo::TRELVO &reader)> on_input_end;

    bool needs_time() const { return sort || dedupe || has_start || has_end || unix_time; }
};

// How a run ended.
enum class outcome {
    OK,                // every input read to a clean end, everything written
    DAMAGED,           // an input ended on damage; every record read was written; reported
    CONFLICTS,         // dedupe dropped records that differ from those written at the same
                       // instant (each reported); everything else was written
    WRITE_FAILED,      // the output could not be written whole; reported, output closed
    FAILED,            // an input was left out (it is the output), or a fatal error of the
                       // library in the non-throwing mode; reported, output closed
    OUTPUT_IS_INPUT,   // refused before anything was written; reported
    OUTPUT_NOT_OPENED, // reported ("Can't open ... for writing")
    REFUSED,           // the options cannot apply to an input (no time words); nothing written
};

// With any time option every input must carry time words and share the first input's record
// length, frequency and station (one header line stands for all): otherwise the run is REFUSED
// before anything is written, with a message that names the input and both values. Records of
// 128 samples then keep their size (3 rows of 130 words), so the output reads back under its
// header; without time options every record takes 3 rows of Max words, as ever.
//
// Joins the records of inputs into the file output. Every message goes through the reading
// library's sink (Trelvo::write_message) with its kind: DAMAGE for the readers' damage, ERROR for
// write failures and refusals, WARNING for duplicates and overlaps, INFO for announcements and
// the de-duplication summary. A write failure after damage gives WRITE_FAILED. The library's fatal
// errors (an input that cannot be opened or recognised) end the process or throw, as its fatal mode
// says; the output then holds what was written before.
//
// Without time options, the output of plain binary inputs is written by a thread of the run's own
// while the reading library's thread budget has a slot for it (Trelvo::set_thread_budget),
// ended before the run returns or throws (or, after a fatal error that ends the process, when it
// exits); the run's thread then has a sink of its own set while it lasts, which hands every
// message on to the sink before it. Messages, their order, the output and the outcome are those
// of writing on the run's thread.
//
// Memory: with sort, one reader per input whose records overlap in time those of another input
// being read (the largest number of mutually overlapping inputs), whatever the sizes; dedupe
// one small entry per record written. Without time options, four 1 MB blocks of output.
outcome combine_files(const std::vector<std::string> &inputs, const std::string &output,
                      const options &o);

} // namespace combine

#endif
