// Archives of half-hour files made in code for the tests of trelvo_archive.
#include "archive_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "trelvo.h"

namespace fixture {

// Builds year/month/yyyymmdd/ then the station letter, the year's last digit, month, day and slot,
// as in 2021, March 5, station 'A', slot 7 giving "2021/03/20210305/A1030507.dat", with ".gz"
// added for gzip files.
std::string half_hour_path(const half_hour &h) {
    char text[128];
    std::snprintf(text, sizeof text, "%04d/%02d/%04d%02d%02d/%c%d%02d%02d%02d.dat%s", h.year,
                  h.month, h.year, h.month, h.day, h.station, h.year % 10, h.month, h.day, h.slot,
                  h.gz ? ".gz" : "");
    return text;
}

long long half_hour_instant(const half_hour &h, int k) {
    // With a grid, records sit 256 tenths (25.6 s) apart from grid_tenths, truncated to seconds:
    // grid 0, record 3 gives 768/10 = 76.
    if (h.grid_tenths >= 0)
        return (h.grid_tenths + static_cast<long long>(h.first + k) * 256) / 10;
    const long long day = Trelvo::days_from_civil(h.year, h.month, h.day);
    // Otherwise records start at the slot's half hour, 25.6 s apart, truncated: slot 3, record 2
    // gives day*86400 + 5400 + 51.
    return day * 86400 + h.slot * 1800 + static_cast<long long>((h.first + k) * 25.6);
}

FileLayout half_hour_layout(const half_hour &h) {
    FileLayout layout;
    layout.form = h.form;
    char date[64];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", h.year, h.month, h.day);
    char time[64];
    // Slot 3 gives "01:30:00".
    std::snprintf(time, sizeof time, "%02d:%02d:00", h.slot / 2, (h.slot % 2) * 30);
    layout.header = header_line('S', 512, "20.0", h.station, date, time);
    // Record times are written as minute and second from the slot's hour: 5451 - 3600 = 1851
    // becomes minute 30, second 51.
    const long long hour =
        (Trelvo::days_from_civil(h.year, h.month, h.day) * 86400) + (h.slot / 2) * 3600;
    for (int k = 0; k < h.records; ++k) {
        const long long from_hour = half_hour_instant(h, k) - hour;
        const int seed = (h.station * 31 + h.day * 7 + h.slot) * 100 + k;
        layout.records.push_back(make_record(512, seed, static_cast<int>(from_hour / 60),
                                             static_cast<int>(from_hour % 60)));
    }
    return layout;
}

std::string write_half_hour(const std::string &root, const half_hour &h) {
    const std::filesystem::path path = std::filesystem::path(root) / half_hour_path(h);
    std::filesystem::create_directories(path.parent_path());
    const std::string bytes = file_bytes(half_hour_layout(h));
    // Gzip packing goes with the ".gz" the path already ends in.
    write_file(path.string(), h.gz ? gzip_bytes(bytes) : bytes);
    return path.string();
}

std::string unreadable_bytes() { return "!S512 cut short by a logger\n"; }

std::string cut_gzip(const std::string &bytes) {
    const std::string packed = gzip_bytes(bytes);
    // Keeps the first half of the gzip stream, so the data stops mid-stream.
    return packed.substr(0, packed.size() / 2);
}

std::vector<std::string> files_below(const std::string &root) {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            found.push_back(std::filesystem::relative(entry.path(), root).string());
    // Sorted relative paths let tests compare listings whatever order the directory walk takes.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace fixture
