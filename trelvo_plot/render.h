// Drawing of the three panels with cairo, written as PNG, SVG or PDF by tool_support's picture
// file writer.
#ifndef TRELVO_PLOT_RENDER_H
#define TRELVO_PLOT_RENDER_H

#include <string>

#include "picture_file.h"
#include "plot_core.h"

namespace plot {

// Smallest and largest picture accepted, in pixels (points for PDF).
constexpr int MIN_WIDTH = 400;
constexpr int MIN_HEIGHT = 300;
constexpr int MAX_SIDE = 8000;

struct plot_picture {
    int width = 1200;
    int height = 800;
    std::string title;                     // top left, e.g. "Station Q · 2014-08-19 · 20 Hz"
    std::string span;                      // top right, e.g. "10:00:00 – 11:33:25 UTC"
    const time_columns *columns = nullptr; // one pixel column of the plot area each
};

// The width of the plot area, in pixel columns, of a picture `width` wide: the Columns to
// draw must have exactly this many.
int plot_columns(int width);

// Draws the picture and writes it to path in the given format. False, with a message naming
// the file and the reason in error, when it cannot be written.
bool render(const plot_picture &picture, const std::string &path, tools::picture_format format,
            std::string &error);

} // namespace plot

#endif
