// The availability picture drawn with cairo, written as PNG, SVG or PDF by tool_support's
// picture file writer.
#ifndef TRELVO_ARCHIVE_PICTURE_H
#define TRELVO_ARCHIVE_PICTURE_H

#include <cstddef>
#include <string>
#include <vector>

#include "archive_layout.h"
#include "picture_file.h"

namespace archive {

// One station's day.
struct availability_cell {
    bool present = false; // the archive has files for it
    double value = 0.0;   // what the map's shade colours: by default the share of the day covered
    bool damaged = false; // an input was damaged or unreadable
};

// The cells of a picture: stations (rows, in this order) over days from first_day on.
struct availability_map {
    std::string stations;
    long long first_day = 0;
    std::size_t days = 0;
    std::vector<availability_cell> cells; // stations.size() * days, row after row
    shade_scale shade = coverage_shade(); // the cells' colours and the legend
    availability_cell &at(std::size_t row, std::size_t day) { return cells[row * days + day]; }
    const availability_cell &at(std::size_t row, std::size_t day) const {
        return cells[row * days + day];
    }
};

// The picture's layout: picture_layout with as many legend lines as the shade's legend needs
// at the picture's width.
layout availability_layout(const availability_map &map, picture_size asked);

// Draws the map (laid out by availability_layout) and writes it to path; an SVG also gets a
// title per cell (station, day, value). False, with error set ("can't write PATH: reason" or
// "can't draw PATH: reason"), when it could not be written.
bool draw_availability(const availability_map &map, const std::string &path,
                       tools::picture_format format, picture_size asked, std::string &error);

// The SVG elements that title each cell: a transparent rectangle over it holding a <title>
// "station Q, 2014-08-19: 92.31% covered" (", damaged" added; "no files" for a day without).
std::string cell_titles(const availability_map &map, const layout &l);

} // namespace archive

#endif
