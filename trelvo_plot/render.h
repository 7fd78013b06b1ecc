// Drawing of the three panels with cairo and writing them as PNG, SVG or PDF.
#ifndef TRELVO_PLOT_RENDER_H
#define TRELVO_PLOT_RENDER_H

#include <string>

#include "plot_core.h"

namespace plot {

enum class Format { PNG, SVG, PDF };

// The format a file name asks for by its extension (.png, .svg or .pdf, in any case); false
// for any other name.
bool format_of(const std::string &path, Format &format);

// Smallest and largest picture accepted, in pixels (points for PDF).
constexpr int MIN_WIDTH = 400;
constexpr int MIN_HEIGHT = 300;
constexpr int MAX_SIDE = 8000;

struct Picture {
    int width = 1200;
    int height = 800;
    std::string title;                // top left, e.g. "Station Q · 2014-08-19 · 20 Hz"
    std::string span;                 // top right, e.g. "10:00:00 – 11:33:25 UTC"
    const Columns *columns = nullptr; // one pixel column of the plot area each
};

// The width of the plot area, in pixel columns, of a picture `width` wide: the Columns to
// draw must have exactly this many.
int plot_columns(int width);

// Draws the picture and writes it to path in the given format. False, with a message naming
// the file and the reason in error, when it cannot be written.
bool render(const Picture &picture, const std::string &path, Format format, std::string &error);

// Frees what cairo and fontconfig keep for the life of the process, so that leak checkers see
// a clean exit. Call once, after the last render.
void release_caches();

} // namespace plot

#endif
