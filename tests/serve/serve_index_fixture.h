// A small index builder for the server's tests: the index's tables filled from the files a test
// wrote (station, day and slot from the path rule; rate, records and instants from the reading
// library), until trelvo_archive --index writes them.
#ifndef TRELVO_TEST_SERVE_INDEX_FIXTURE_H
#define TRELVO_TEST_SERVE_INDEX_FIXTURE_H

#include <string>
#include <vector>

namespace fixture {

// Writes the index of the files below root (paths relative to root,
// "YYYY/MM/YYYYMMDD/sYMMDDTT.ext") into index_file: files, station_days, spans (records joined when
// each starts where the one before ends, within a second), and metrics (percent_availability of the
// spans per channel). Fails the test when SQLite does.
void write_index(const std::string &root, const std::vector<std::string> &relative_paths,
                 const std::string &index_file, long long updated_ns = 1);

} // namespace fixture

#endif
