// Where the cells of the availability picture lie and how they are coloured: one row per
// station, one column per day.
#ifndef TRELVO_ARCHIVE_LAYOUT_H
#define TRELVO_ARCHIVE_LAYOUT_H

#include <cstddef>
#include <string>

namespace archive {

// Most days one picture shows; a longer span asks for --from and --to.
constexpr std::size_t MAX_PICTURE_DAYS = 3650;

struct rgb {
    int r, g, b; // 0 to 255
    bool operator==(const rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// A cell's colour: days without files; covered shares from 0 (light) to 1 (dark), in between
// by the share; the mark drawn along the top of a damaged day's cell.
constexpr rgb NO_FILES{255, 255, 255};
constexpr rgb SHARE_NONE{242, 221, 184};
constexpr rgb SHARE_FULL{29, 79, 145};
constexpr rgb DAMAGE_MARK{214, 39, 40};
rgb share_colour(double share);

// Geometry in pixels; every cell lies on whole pixels, so that a PNG holds its colour exactly.
struct layout {
    int width = 0;
    int height = 0;
    int left = 0;   // x of the first day's column
    int top = 0;    // y of the first station's row
    int cell_w = 0; // a day's width
    int cell_h = 0; // a station's height
    int mark_h = 0; // height of the damage mark at the top of a cell
    // The pixel rectangle of a cell (its last column and row are left as the grid line).
    int x_of(std::size_t day) const { return left + static_cast<int>(day) * cell_w; }
    int y_of(std::size_t row) const { return top + static_cast<int>(row) * cell_h; }
};

// The layout of a picture of rows stations over days days (1 to MAX_PICTURE_DAYS): cells as
// wide as fits about 1000 pixels (2 to 28 each), rows 22 pixels high.
layout picture_layout(std::size_t rows, std::size_t days);

} // namespace archive

#endif
