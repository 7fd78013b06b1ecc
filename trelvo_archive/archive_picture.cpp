// The availability picture drawn with cairo.
#include "archive_picture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "trelvo.h"

namespace archive {
namespace {

// Colours are given as 0–255 components per channel; set() scales them to the 0–1 range cairo
// takes.
constexpr rgb BACKGROUND{255, 255, 255};
constexpr rgb GRID{228, 228, 228};
constexpr rgb TEXT{32, 32, 32};

// Each component is divided by 255, so GRID's 228 becomes about 0.894.
void set(cairo_t *cr, const rgb &c) {
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

void fill_rect(cairo_t *cr, const rgb &c, double x, double y, double w, double h) {
    set(cr, c);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// The face and size stay on the context until the next call, so text_width and put_text measure
// and draw with whatever was selected last.
void select_font(cairo_t *cr, double size, bool bold) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// The advance is used rather than the ink width, so it is the distance the pen moves and includes
// the glyphs' side bearings.
double text_width(cairo_t *cr, const std::string &text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    return e.x_advance;
}

// Writes text with its baseline at y; align 0 starts at x, 0.5 centres on x, 1 ends at x.
void put_text(cairo_t *cr, const std::string &text, double x, double y, double align) {
    set(cr, TEXT);
    // The start is moved left by a share of the width: text 60 wide with align 0.5 starts 30 left
    // of x.
    cairo_move_to(cr, x - align * text_width(cr, text), y);
    cairo_show_text(cr, text.c_str());
}

// A day count is turned into seconds at the start of that day before formatting.
std::string day_text(long long day) {
    return Trelvo::utc_day_text(day * Trelvo::TRELVO::SECS_PER_DAY);
}

// One item of the legend: a swatch (none for the leading title) and its text.
struct legend_item {
    std::string text;
    bool swatch = false;
    rgb colour{0, 0, 0};
    bool framed = false; // a white swatch with the grid's colour around it
    bool marked = false; // the damage mark along its top
};

// The order is fixed: the title without a swatch, one swatch per shade label, the framed "no
// files" swatch, then "damaged". The damaged swatch takes the last stop's colour, or NO_FILES when
// the scale has no stops.
std::vector<legend_item> legend_items(const shade_scale &shade) {
    std::vector<legend_item> items;
    items.push_back({shade.title, false, TEXT, false, false});
    for (const shade_label &label : shade.labels)
        items.push_back({label.text, true, shade.colour_of(label.value), false, false});
    items.push_back({"no files", true, NO_FILES, true, false});
    const rgb full = shade.stops.empty() ? NO_FILES : shade.stops.back().colour;
    items.push_back({"damaged", true, full, false, true});
    return items;
}

// Swatches are 16 square, and each item is followed by 8 of space.
constexpr double SWATCH = 16;
constexpr double ITEM_SPACE = 8;

double item_width(cairo_t *cr, const legend_item &item) {
    // A swatch item whose text is 40 wide takes 16 + 4 + 40 + 8 = 68; the title, without a swatch,
    // takes 48.
    return (item.swatch ? SWATCH + 4 : 0) + text_width(cr, item.text) + ITEM_SPACE;
}

// Where each legend item goes: its line (from 0) and x; the lines break where the next item
// would pass the right edge.
struct placed_item {
    int line = 0;
    double x = 0;
};

std::vector<placed_item> place_legend(cairo_t *cr, const std::vector<legend_item> &items,
                                      double left, double right) {
    select_font(cr, 11, false);
    std::vector<placed_item> placed;
    double x = left;
    int line = 0;
    for (const legend_item &item : items) {
        const double w = item_width(cr, item);
        // The trailing space is left out of the fit test, and the first item on a line is always
        // placed, even when it is wider than the line. With left 50, right 584, x 540 and w 60,
        // the test gives 540 + 52 = 592 > 584, so the item starts a new line at 50.
        if (x > left && x + w - ITEM_SPACE > right) {
            ++line;
            x = left;
        }
        placed.push_back({line, x});
        x += w;
    }
    return placed;
}

constexpr int RIGHT_EDGE = 16;

// The line count is needed before the real surface exists, so the fonts are measured on a 1×1
// scratch surface that is freed again; the result is at least 1.
int legend_lines_at(const shade_scale &shade, int left, int width) {
    cairo_surface_t *scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t *cr = cairo_create(scratch);
    const std::vector<placed_item> placed =
        place_legend(cr, legend_items(shade), left - 1, width - RIGHT_EDGE);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    return placed.empty() ? 1 : placed.back().line + 1;
}

// The whole grid block is filled with the grid colour first, so the gaps left between cells show
// as grid lines. Cells, station labels, day labels, legend and title follow.
void draw(cairo_t *cr, const availability_map &map, const layout &l) {
    fill_rect(cr, BACKGROUND, 0, 0, l.width, l.height);
    const std::size_t rows = map.stations.size();
    // A 1-pixel gap between columns is kept only when cells are at least 4 wide; rows always lose
    // one pixel at the bottom.
    const int gap = l.cell_w >= 4 ? 1 : 0;
    fill_rect(cr, GRID, l.left, l.top, static_cast<double>(map.days) * l.cell_w,
              static_cast<double>(rows) * l.cell_h);
    // Station labels are 60% of the cell height, held between 6 and 13: cell_h 10 gives 6 and
    // cell_h 30 gives 13.
    const double label_size = std::min(13.0, std::max(6.0, l.cell_h * 0.6));
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t d = 0; d < map.days; ++d) {
            const availability_cell &c = map.at(row, d);
            const int x = l.x_of(d);
            const int y = l.y_of(row);
            fill_rect(cr, c.present ? map.shade.colour_of(c.value) : NO_FILES, x, y, l.cell_w - gap,
                      l.cell_h - 1);
            // The damage mark covers the top mark_h pixels of the cell, over its shade.
            if (c.damaged)
                fill_rect(cr, DAMAGE_MARK, x, y, l.cell_w - gap, l.mark_h);
        }
        select_font(cr, label_size, true);
        // The label ends 10 left of the grid, and the 0.38 × size offset lowers the baseline so
        // the letters sit about the row's middle.
        put_text(cr, std::string(1, map.stations[row]), l.left - 10,
                 l.y_of(row) + l.cell_h / 2.0 + label_size * 0.38, 1.0);
    }

    // Day labels, as many as fit without touching.
    select_font(cr, 11, false);
    // The width of a sample date plus 24 of spacing sets how far apart labels must be.
    const double label = text_width(cr, "2014-08-19") + 24;
    // With a label of 90 and cells 12 wide, ceil(7.5) = 8, so every 8th day gets a label; the
    // floor of 1 covers wide cells.
    const std::size_t every =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(label / l.cell_w)));
    const int below = l.top + static_cast<int>(rows) * l.cell_h;
    for (std::size_t d = 0; d < map.days; d += every) {
        const double x = l.x_of(d) + (l.cell_w - gap) / 2.0;
        // A label that would run off the right edge is left out.
        if (x + (label - 24) / 2 > l.width - 2)
            break;
        // A tick 1 wide and 4 high marks the labelled column just below the grid.
        fill_rect(cr, TEXT, std::floor(x), below + 1, 1, 4);
        put_text(cr, day_text(map.first_day + static_cast<long long>(d)), x, below + 18, 0.5);
    }

    // Legend: the shade's labelled values, a day without files, the damage mark.
    const std::vector<legend_item> items = legend_items(map.shade);
    const std::vector<placed_item> placed =
        place_legend(cr, items, l.left - 1, l.width - RIGHT_EDGE);
    select_font(cr, 11, false);
    for (std::size_t k = 0; k < items.size(); ++k) {
        const legend_item &item = items[k];
        const double x = placed[k].x;
        // Each legend line lies legend_line_h below the previous one, starting at the layout's
        // legend_y.
        const double y = l.legend_y + placed[k].line * l.legend_line_h;
        if (!item.swatch) {
            put_text(cr, item.text, x, y + 12, 0.0);
            continue;
        }
        if (item.framed) {
            fill_rect(cr, GRID, x, y, SWATCH, SWATCH);
            fill_rect(cr, item.colour, x + 1, y + 1, SWATCH - 2, SWATCH - 2);
        } else {
            fill_rect(cr, item.colour, x, y, SWATCH, SWATCH);
        }
        if (item.marked)
            fill_rect(cr, DAMAGE_MARK, x, y, SWATCH, 5);
        put_text(cr, item.text, x + SWATCH + 4, y + 12, 0.0);
    }

    // The title names every station, then the first day, and for more than one day the last day as
    // well.
    std::string title = "Availability: stations ";
    for (std::size_t row = 0; row < rows; ++row)
        title += (row == 0 ? "" : " ") + std::string(1, map.stations[row]);
    title += " \xC2\xB7 " + day_text(map.first_day);
    if (map.days > 1)
        title += " to " + day_text(map.first_day + static_cast<long long>(map.days) - 1);
    select_font(cr, 14, true);
    put_text(cr, title, l.left - 1, 24, 0.0);
}

// Text for XML character data.
std::string xml_escaped(const std::string &text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

} // namespace

// The layout is computed twice: the first pass gives the left edge and width at which the legend's
// lines are counted, and the second makes room for that many lines.
layout availability_layout(const availability_map &map, picture_size asked) {
    const layout first = picture_layout(map.stations.size(), map.days, asked);
    return picture_layout(map.stations.size(), map.days, asked,
                          legend_lines_at(map.shade, first.left, first.width));
}

// Each cell gets a transparent rectangle whose title reads, for example, "station A, 2014-08-19:
// no files, damaged". When the shade has no value_text, a present cell's title stops after the
// colon. These rectangles span the full cell, gap included.
std::string cell_titles(const availability_map &map, const layout &l) {
    std::string out = "<g fill=\"#ffffff\" fill-opacity=\"0\">\n";
    for (std::size_t row = 0; row < map.stations.size(); ++row)
        for (std::size_t d = 0; d < map.days; ++d) {
            const availability_cell &c = map.at(row, d);
            std::string title = "station " + std::string(1, map.stations[row]) + ", " +
                                day_text(map.first_day + static_cast<long long>(d)) + ": ";
            if (!c.present)
                title += "no files";
            else if (map.shade.value_text)
                title += map.shade.value_text(c.value);
            if (c.damaged)
                title += ", damaged";
            out += "<rect x=\"" + std::to_string(l.x_of(d)) + "\" y=\"" +
                   std::to_string(l.y_of(row)) + "\" width=\"" + std::to_string(l.cell_w) +
                   "\" height=\"" + std::to_string(l.cell_h) + "\"><title>" + xml_escaped(title) +
                   "</title></rect>\n";
        }
    return out + "</g>\n";
}

// The drawing goes through tools::write_picture as a callback, and only SVG receives the cell
// titles. The result and the error text are whatever write_picture gives.
bool draw_availability(const availability_map &map, const std::string &path,
                       tools::picture_format format, picture_size asked, std::string &error) {
    const layout l = availability_layout(map, asked);
    return tools::write_picture(
        path, format, l.width, l.height, [&](cairo_t *cr) { draw(cr, map, l); },
        format == tools::picture_format::SVG ? cell_titles(map, l) : std::string(), error);
}

} // namespace archive
