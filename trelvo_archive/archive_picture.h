// The availability picture drawn with cairo, written as PNG, SVG or PDF by tool_support's
// picture file writer.
#ifndef TRELVO_ARCHIVE_PICTURE_H
#define TRELVO_ARCHIVE_PICTURE_H

#include <cstddef>
#include <string>
#include <vector>

#include "picture_file.h"

namespace archive {

// One station's day.
struct availability_cell {
    bool present = false; // the archive has files for it
    double share = 0.0;   // of the day covered by records
    bool damaged = false; // an input was damaged or unreadable
    double value = 0.0;   // the shaded metric's value (see availability_map::shade)
    bool has_value = false;
};

// The cells of a picture: stations (rows, in this order) over days from first_day on.
struct availability_map {
    std::string stations;
    long long first_day = 0;
    std::size_t days = 0;
    std::vector<availability_cell> cells; // stations.size() * days, row after row
    // When not empty, cells are shaded by this metric's value from low (the lightest) to high
    // (the darkest) instead of by their share, and the legend labels that scale.
    std::string shade;
    double low = 0.0;
    double high = 0.0;
    availability_cell &at(std::size_t row, std::size_t day) { return cells[row * days + day]; }
    const availability_cell &at(std::size_t row, std::size_t day) const {
        return cells[row * days + day];
    }
};

// Draws the map (laid out by picture_layout) and writes it to path. False, with error set
// ("can't write PATH: reason" or "can't draw PATH: reason"), when it could not be written.
bool draw_availability(const availability_map &map, const std::string &path,
                       tools::picture_format format, std::string &error);

} // namespace archive

#endif
