// Archives of half-hour files made in code for the tests of trelvo_archive: the path
// convention, S-kind time words counted from each file's hour, either form, plain or gzip.
#ifndef TRELVO_TEST_ARCHIVE_FIXTURES_H
#define TRELVO_TEST_ARCHIVE_FIXTURES_H

#include <string>
#include <vector>

#include "fixtures.h"

namespace fixture {

// One half-hour file of an archive.
struct half_hour {
    char station = 'Q';
    int year = 2014;
    int month = 8;
    int day = 19;
    int slot = 20;   // 0 to 47
    int records = 6; // records of 512 samples at 20 Hz (25.6 s each)
    int first = 0;   // index of the first record within the half hour (later: a gap before)
    // When not negative: the records lie on one grid across files, record n at this instant
    // (tenths of a second since 1970) plus n times 25.6 s, and first is n of the file's first.
    long long grid_tenths = -1;
    Form form = Form::BINARY;
    bool gz = false;
};

// "YYYY/MM/YYYYMMDD/sYMMDDTT.dat" (".dat.gz" for gzip).
std::string half_hour_path(const half_hour &h);
// The file's layout: header line of its station, day and slot, records whose time words are
// minutes and seconds from the slot's hour.
FileLayout half_hour_layout(const half_hour &h);
// Writes the file below root (created as needed); yields its path.
std::string write_half_hour(const std::string &root, const half_hour &h);

// The instant (seconds since 1970) of the file's record k (counted from first): its time word,
// the whole second the record begins in.
long long half_hour_instant(const half_hour &h, int k);

// Bytes that no reader takes for a data file (shorter than 256 bytes).
std::string unreadable_bytes();
// The gzip bytes of a file, cut off in the middle of its stream.
std::string cut_gzip(const std::string &bytes);

// Every regular file below root, as paths relative to it, sorted.
std::vector<std::string> files_below(const std::string &root);

} // namespace fixture

#endif
