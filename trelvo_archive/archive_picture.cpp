// The availability picture drawn with cairo.
#include "archive_picture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "archive_layout.h"
#include "tool_support.h"
#include "trelvo.h"

namespace archive {
namespace {

constexpr rgb BACKGROUND{255, 255, 255};
constexpr rgb GRID{228, 228, 228};
constexpr rgb TEXT{32, 32, 32};

void set(cairo_t *cr, const rgb &c) {
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

void fill_rect(cairo_t *cr, const rgb &c, double x, double y, double w, double h) {
    set(cr, c);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

void select_font(cairo_t *cr, double size, bool bold) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

double text_width(cairo_t *cr, const std::string &text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    return e.x_advance;
}

// Writes text with its baseline at y; align 0 starts at x, 0.5 centres on x, 1 ends at x.
void put_text(cairo_t *cr, const std::string &text, double x, double y, double align) {
    set(cr, TEXT);
    cairo_move_to(cr, x - align * text_width(cr, text), y);
    cairo_show_text(cr, text.c_str());
}

std::string day_text(long long day) {
    return Trelvo::utc_day_text(day * Trelvo::TRELVO::SECS_PER_DAY);
}

// Where a cell lies on the scale, 0 to 1: its share, or its metric between low and high (a cell
// without a value, or a scale of one value, at 0).
double shade_of(const availability_map &map, const availability_cell &c) {
    if (map.shade.empty())
        return c.share;
    if (!c.has_value || !(map.high > map.low))
        return 0.0;
    return std::min(1.0, std::max(0.0, (c.value - map.low) / (map.high - map.low)));
}

void draw(cairo_t *cr, const availability_map &map, const layout &l) {
    fill_rect(cr, BACKGROUND, 0, 0, l.width, l.height);
    const std::size_t rows = map.stations.size();
    const int gap = l.cell_w >= 4 ? 1 : 0;
    fill_rect(cr, GRID, l.left, l.top, static_cast<double>(map.days) * l.cell_w,
              static_cast<double>(rows) * l.cell_h);
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t d = 0; d < map.days; ++d) {
            const availability_cell &c = map.at(row, d);
            const int x = l.x_of(d);
            const int y = l.y_of(row);
            fill_rect(cr, c.present ? share_colour(shade_of(map, c)) : NO_FILES, x, y,
                      l.cell_w - gap, l.cell_h - 1);
            if (c.damaged)
                fill_rect(cr, DAMAGE_MARK, x, y, l.cell_w - gap, l.mark_h);
        }
        select_font(cr, 13, true);
        put_text(cr, std::string(1, map.stations[row]), l.left - 10,
                 l.y_of(row) + l.cell_h / 2.0 + 5, 1.0);
    }

    // Day labels, as many as fit without touching.
    select_font(cr, 11, false);
    const double label = text_width(cr, "2014-08-19") + 24;
    const std::size_t every =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(label / l.cell_w)));
    const int below = l.top + static_cast<int>(rows) * l.cell_h;
    for (std::size_t d = 0; d < map.days; d += every) {
        const double x = l.x_of(d) + (l.cell_w - gap) / 2.0;
        // A label that would run off the right edge is left out.
        if (x + (label - 24) / 2 > l.width - 2)
            break;
        fill_rect(cr, TEXT, std::floor(x), below + 1, 1, 4);
        put_text(cr, day_text(map.first_day + static_cast<long long>(d)), x, below + 18, 0.5);
    }

    // Legend: the scale of shares, a day without files, the damage mark.
    const int legend_y = below + 36;
    double x = l.left;
    select_font(cr, 11, false);
    const std::string scale =
        map.shade.empty() ? "share of the day covered:" : map.shade + " (worst channel):";
    put_text(cr, scale, x, legend_y + 12, 0.0);
    x += text_width(cr, scale) + 8;
    for (int k = 0; k <= 4; ++k) {
        fill_rect(cr, share_colour(k / 4.0), x, legend_y, 16, 16);
        const std::string pct = map.shade.empty()
                                    ? std::to_string(k * 25) + "%"
                                    : tools::decimal_text(map.low + (map.high - map.low) * k / 4.0);
        put_text(cr, pct, x + 20, legend_y + 12, 0.0);
        x += 24 + text_width(cr, pct) + 8;
    }
    x += 8;
    fill_rect(cr, GRID, x, legend_y, 16, 16);
    fill_rect(cr, NO_FILES, x + 1, legend_y + 1, 14, 14);
    put_text(cr, "no files", x + 20, legend_y + 12, 0.0);
    x += 28 + text_width(cr, "no files") + 8;
    fill_rect(cr, share_colour(1.0), x, legend_y, 16, 16);
    fill_rect(cr, DAMAGE_MARK, x, legend_y, 16, l.mark_h);
    put_text(cr, "damaged", x + 20, legend_y + 12, 0.0);

    std::string title = "Availability: stations ";
    for (std::size_t row = 0; row < rows; ++row)
        title += (row == 0 ? "" : " ") + std::string(1, map.stations[row]);
    title += " \xC2\xB7 " + day_text(map.first_day);
    if (map.days > 1)
        title += " to " + day_text(map.first_day + static_cast<long long>(map.days) - 1);
    select_font(cr, 14, true);
    put_text(cr, title, l.left - 1, 24, 0.0);
}

} // namespace

bool draw_availability(const availability_map &map, const std::string &path,
                       tools::picture_format format, std::string &error) {
    const layout l = picture_layout(map.stations.size(), map.days);
    return tools::write_picture(
        path, format, l.width, l.height, [&](cairo_t *cr) { draw(cr, map, l); }, error);
}

} // namespace archive
