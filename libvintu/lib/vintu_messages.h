// Every text the option library writes, in one place; private to the library's sources.
#ifndef VINTU_MESSAGES_H
#define VINTU_MESSAGES_H

namespace vintu_messages {

inline constexpr char msg_cant_allocate[] = "vintu: Can't allocate memory\n";
inline constexpr char msg_cant_set_exit_function[] = "Can't set exit function\n";
inline constexpr char msg_mark_out_of_range[] = "%s i out of range\n";
inline constexpr char msg_index_out_of_range[] = "%s: i out of range\n";
inline constexpr char msg_unknown_option[] = "Unknown option: %s\n";
inline constexpr char msg_bad_scan[] = "Something bad happened during scan of %s argument (%s).";
// What err__printf writes first; a thrown report carries the same, so it reads like a written one.
inline constexpr char msg_error_prefix[] = "Error: %s(%d) ";
inline constexpr char fmt_used_digit[] = "%d";
inline constexpr char fmt_range[] = "%u-%u";
inline constexpr char fmt_triple[] = "%d:%d:%d";
inline constexpr char fmt_integer[] = "%d";

} // namespace vintu_messages

#endif
