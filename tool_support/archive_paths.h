// Where an archive's files belong (station and UTC day from the path convention), and the
// names of what trelvo_archive writes: the output name template, temporary names, manifests.
#ifndef TRELVO_ARCHIVE_PATHS_H
#define TRELVO_ARCHIVE_PATHS_H

#include <string>
#include <vector>

namespace archive {

// Why a file of the archive is not an input.
enum class misfit {
    NONE,
    NO_DATE,        // the path holds no date the reading library would take
    NOT_NAMED,      // a date, but the file name is not sYMMDDTT.ext of that date
    BAD_DATE,       // the date does not exist (month 13, 31 June): the library would carry it over
    CONTROL,        // a line feed or another control character in the path
    NOT_FILE,       // not a regular file (nor a link to one): a folder link, a pipe, a broken link
    DUPLICATE_SLOT, // another file holds the same station's half-hour slot of that day
};

// The word of a misfit in a skipped line: "no-date", "name", "bad-date", "control",
// "not-a-file", "duplicate-slot".
const char *misfit_word(misfit m);

// Where a file belongs.
struct place {
    char station = 0;  // the first character of the file name
    long long day = 0; // days since 1970-01-01 of the date the path names
    int slot = 0;      // half-hour slot of the name, 0 to 47
};

// Reads where path belongs, by the reading library's path rule (the first of the path and
// its suffixes after a '/' that begins YYYY?MM?YYYYMMDD?sYMMDDTT with years and months that
// agree, the name's year digit the year's last and a slot of 0 to 47, gives the day), with two
// checks of its own: the file name must be that sYMMDDTT itself (then nothing or an
// extension), and the date must exist. misfit::NONE and p filled, or why not.
misfit read_place(const std::string &path, place &p);

// ---------------------------------------------------------------------------------------
// Output name template

// A template of output names relative to the output root, with fields in braces:
//   {year} 2014   {yy} 14   {y} 4   {month} 08   {day} 19   {yday} 231 (day of the year)
//   {station} Q   {date} 2014-08-19
constexpr char DEFAULT_TEMPLATE[] =
    "{year}/{month}/{year}{month}{day}/{station}{yy}{month}{day}.dat";

// Checks a template: known fields only, balanced braces, a relative path of non-empty
// components none of which is "." or "..", no control characters, and {station} in it.
// Empty when it is good, otherwise what is wrong.
std::string check_template(const std::string &name_template);

// The output name of a station's day by a checked template.
std::string expand_template(const std::string &name_template, char station, long long day);

// ---------------------------------------------------------------------------------------
// Names beside an output

// The temporary name an output is written under, in its folder: ".NAME.trelvo-part".
std::string temporary_name(const std::string &output);
// The manifest of an output: ".NAME.manifest", and its temporary name.
std::string manifest_name(const std::string &output);
// The lock file of an output root.
std::string lock_name(const std::string &output_root);
// The file inside a temporary folder of a plan's command that the command (and its engine)
// holds locked while it writes there: a folder whose file no process holds is abandoned.
std::string writer_lock_name(const std::string &temporary_folder);
// Whether a file name (no folder) is one of the names above, which a walk over an archive
// that holds outputs passes over.
bool is_own_name(const std::string &file_name);
// Whether a file name is a temporary name of an output or a manifest: left over from an
// interrupted run.
bool is_temporary_name(const std::string &file_name);

// Whether a file name is a manifest's (".NAME.manifest"), not its temporary name.
bool is_manifest_name(const std::string &file_name);

// The folder part of a path ("." when it has none) and the name part.
std::string folder_of(const std::string &path);
std::string name_of(const std::string &path);
// a/b, without doubling a '/'.
std::string join_path(const std::string &a, const std::string &b);

} // namespace archive

#endif
