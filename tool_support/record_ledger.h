// What --dedupe calls the same record, a conflict and an overlap, for every tool that has it:
// the records a run has written, by stream and instant, judged by the library's step rule.
#ifndef TRELVO_RECORD_LEDGER_H
#define TRELVO_RECORD_LEDGER_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>

#include "trelvo.h"

namespace tools {

// The warnings of de-duplication: the two records (file, index) at one instant that differ,
// of which the first written stays; a record written although it overlaps one written before.
inline constexpr char MSG_DEDUPE_CONFLICT[] = "Warning: %s record %llu and %s record %llu both "
                                              "start at %s with different samples; the first is "
                                              "kept\n";
inline constexpr char MSG_DEDUPE_OVERLAP[] = "Warning: %s record %llu (%s) overlaps %s record "
                                             "%llu (%s) written before; both kept\n";
// The closing line of a run with --dedupe: records written, duplicates and conflicting records
// dropped, overlaps kept.
inline constexpr char MSG_DEDUPE_SUMMARY[] = "Summary: %llu records written, %llu duplicates "
                                             "dropped, %llu conflicting records dropped, %llu "
                                             "overlaps kept\n";

// FNV-1a of size bytes: records with different digests differ.
inline std::uint64_t record_digest(const void *bytes, std::size_t size) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    std::uint64_t h = 14695981039346656037ULL;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 1099511628211ULL;
    return h;
}

// The records written of each stream (Stream orders: station and frequency, or SEED codes and
// rate), by instant in whole seconds: a record at an instant already written for its stream is
// the same record again (equal samples) or a conflict, whatever the order the records come in.
// Entry is what a tool keeps of a written record; it has a member duration (seconds).
template <typename Stream, typename Entry> class record_ledger {
public:
    // The record written of stream at instant; null when there is none.
    const Entry *at(const Stream &stream, long long instant) const {
        const auto s = streams_.find(stream);
        if (s == streams_.end())
            return nullptr;
        const auto e = s->second.find(instant);
        return e == s->second.end() ? nullptr : &e->second;
    }

    // A written record of stream, the nearest before instant or else the nearest after it, that
    // overlaps a record at instant lasting duration seconds by the library's step rule; null
    // when none does. where gets its instant.
    const Entry *overlapped(const Stream &stream, long long instant, double duration,
                            long long &where) const {
        const auto s = streams_.find(stream);
        if (s == streams_.end())
            return nullptr;
        const auto after = s->second.upper_bound(instant);
        if (after != s->second.begin()) {
            const auto before = std::prev(after);
            if (before->first != instant &&
                overlapping(before->first, before->second.duration, instant)) {
                where = before->first;
                return &before->second;
            }
        }
        if (after != s->second.end() && overlapping(instant, duration, after->first)) {
            where = after->first;
            return &after->second;
        }
        return nullptr;
    }

    // Keeps entry as the record of stream written at instant.
    void add(const Stream &stream, long long instant, const Entry &entry) {
        streams_[stream][instant] = entry;
    }

private:
    // Whether a record at b starts inside one at a lasting da seconds (a < b).
    static bool overlapping(long long a, double da, long long b) {
        return Trelvo::classify_step(b - a, da) == Trelvo::step_kind::OVERLAP;
    }

    std::map<Stream, std::map<long long, Entry>> streams_;
};

} // namespace tools

#endif
