// What the end-to-end tests of trelvo_archive share: a generated archive of several stations
// and days (gaps, a damaged file, an unreadable one, names that do not fit), runs of the tool,
// and the combine of each group by hand with combine_trelvo.
#ifndef TRELVO_TEST_ARCHIVE_RUNS_H
#define TRELVO_TEST_ARCHIVE_RUNS_H

#include <map>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "run_tool.h"

namespace fixture {

// A file of a test archive.
struct archive_entry {
    half_hour h;
    enum kind_type { GOOD, CUT_GZIP, UNREADABLE } kind = GOOD;
};

// Three stations over two days, with what every archive holds sooner or later.
std::vector<archive_entry> standard_archive();
// Names below the root that do not fit the convention, and the reason trelvo_archive gives.
struct misfit_name {
    const char *path;
    const char *reason;
};
std::vector<misfit_name> standard_misfits();

// Writes the entries and the misfits below root.
void write_archive(const std::string &root, const std::vector<archive_entry> &entries,
                   const std::vector<misfit_name> &misfits);
void write_entry(const std::string &root, const archive_entry &e);

// "Q 2014-08-19" for an entry's group.
std::string group_key(const half_hour &h);

// The files each group combines (readable ones, in slot order), by group key.
std::map<std::string, std::vector<std::string>>
readable_by_group(const std::string &root, const std::vector<archive_entry> &entries);

// The default output path below out of a group key.
std::string default_output(const std::string &out, const std::string &key);

// Runs trelvo_archive (TRELVO_ARCHIVE) with args.
RunResult run_archive(const std::vector<std::string> &args);

// combine_trelvo (COMBINE_TRELVO) of inputs with options into output; its exit status.
int combine_by_hand(const std::vector<std::string> &options, const std::vector<std::string> &inputs,
                    const std::string &output);

// The group lines of a run's standard output, by group key.
std::map<std::string, std::string> group_lines(const std::string &out);
// The value of key in a line of key=value fields; empty when it has none.
std::string field(const std::string &line, const std::string &key);
// The lines of text that begin with prefix.
std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix);

// Every file below folder with its bytes, by path relative to it.
std::map<std::string, std::string> contents_below(const std::string &folder);

} // namespace fixture

#endif
