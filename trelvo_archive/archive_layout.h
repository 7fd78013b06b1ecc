// Where the cells of the availability picture lie and how they are coloured: one row per
// station, one column per day, each cell in the colour its value has on a shade.
#ifndef TRELVO_ARCHIVE_LAYOUT_H
#define TRELVO_ARCHIVE_LAYOUT_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace archive {

// Most days one picture shows; a longer span asks for --from and --to.
constexpr std::size_t MAX_PICTURE_DAYS = 3650;

// The sides --width and --height take, in pixels.
constexpr int MIN_PICTURE_SIDE = 200;
constexpr int MAX_PICTURE_SIDE = 20000;

struct rgb {
    int r, g, b; // 0 to 255
    bool operator==(const rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// A day without files, and the mark drawn along the top of a damaged day's cell.
constexpr rgb NO_FILES{255, 255, 255};
constexpr rgb DAMAGE_MARK{214, 39, 40};

// A value's colour at a point of a shade.
struct shade_stop {
    double value;
    rgb colour;
};

// A value the legend shows, with its text.
struct shade_label {
    double value;
    std::string text;
};

// How a cell's value becomes its colour, and what the legend and the SVG titles say of it.
struct shade_scale {
    std::string title;               // what the values are, leading the legend
    std::vector<shade_stop> stops;   // in increasing value, at least one
    std::vector<shade_label> labels; // the legend's swatches, each drawn in its value's colour
    std::function<std::string(double)> value_text; // a cell's value in words (SVG titles)
    // The colour of value: mixed linearly between the stops around it, the end stops' colour
    // beyond them.
    rgb colour_of(double value) const;
};

// The covered share of a day, 0 to 1: from light sand (0) through orange (0.5) to a pale blue at
// 0.9 that darkens steeply to the full day, so that 90 %, 95 %, 99 % and 100 % each stand apart
// (a day short of an hour or two is what one looks for; 10 % and 20 % need no such care).
shade_scale coverage_shade();

// The colour of a covered share on coverage_shade().
rgb share_colour(double share);

// The picture's size asked for; 0 leaves a side to the cells.
struct picture_size {
    int width = 0;
    int height = 0;
};

// Geometry in pixels; every cell lies on whole pixels, so that a PNG holds its colour exactly.
struct layout {
    int width = 0;
    int height = 0;
    int left = 0;          // x of the first day's column
    int top = 0;           // y of the first station's row
    int cell_w = 0;        // a day's width
    int cell_h = 0;        // a station's height
    int mark_h = 0;        // height of the damage mark at the top of a cell
    int legend_y = 0;      // y of the legend's first line
    int legend_line_h = 0; // from one legend line to the next
    int legend_lines = 1;  // the legend's lines
    // The pixel rectangle of a cell (its last column and row are left as the grid line).
    int x_of(std::size_t day) const { return left + static_cast<int>(day) * cell_w; }
    int y_of(std::size_t row) const { return top + static_cast<int>(row) * cell_h; }
};

// The layout of a picture of rows stations over days days (1 to MAX_PICTURE_DAYS) with a legend
// of legend_lines lines. A side not asked for follows the cells: as wide as fits about 1000
// pixels (2 to 28 each), rows 22 pixels high. A side asked for is the picture's, the cells
// sharing what the labels, title and legend leave (at least min_cell_width and
// MIN_CELL_HEIGHT: smallest_width and smallest_height say when that fits).
layout picture_layout(std::size_t rows, std::size_t days, picture_size asked = picture_size(),
                      int legend_lines = 1);

constexpr int MIN_CELL_WIDTH = 1;
constexpr int MIN_CELL_HEIGHT = 6;

// The narrowest --width and the lowest --height that leave cells of the smallest size.
int smallest_width(std::size_t days);
int smallest_height(std::size_t rows, int legend_lines);

} // namespace archive

#endif
