// Drawing of the three panels with cairo.
#include "render.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace plot {
namespace {

// Geometry in pixels. Every rectangle that carries a colour a reader (or a test) may look for
// lies on whole pixels, so that a PNG holds that colour exactly.
constexpr int LEFT = 72; // amplitude labels and the component name
constexpr int RIGHT = 14;
constexpr int TOP = 34;         // the title line
constexpr int BOTTOM = 48;      // time labels, then the caption and the legend
constexpr int PANEL_GAP = 10;   // between the frame of one panel and the next
constexpr int MARK = 5;         // height of the marks of values not stored
constexpr int DAMAGE_STRIP = 8; // height of the mark of a damaged input's time

struct rgb_color {
    double r, g, b;
};
constexpr rgb_color BACKGROUND{1.0, 1.0, 1.0};
constexpr rgb_color FRAME{64 / 255.0, 64 / 255.0, 64 / 255.0};
constexpr rgb_color GRID{228 / 255.0, 228 / 255.0, 228 / 255.0};
constexpr rgb_color GAP{242 / 255.0, 221 / 255.0, 184 / 255.0};
constexpr rgb_color TRACE{29 / 255.0, 79 / 255.0, 145 / 255.0};
constexpr rgb_color MARKED{214 / 255.0, 39 / 255.0, 40 / 255.0};
constexpr rgb_color DAMAGED{140 / 255.0, 20 / 255.0, 20 / 255.0};
constexpr rgb_color TEXT{32 / 255.0, 32 / 255.0, 32 / 255.0};

void set(cairo_t *cr, const rgb_color &c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void fill_rect(cairo_t *cr, const rgb_color &c, double x, double y, double w, double h) {
    set(cr, c);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// Where one panel lies: data rows y0 .. y0 + h - 1, columns x0 .. x0 + w - 1; the frame is
// drawn on the pixels just outside.
struct plot_panel {
    int x0, y0, w, h;
};

plot_panel panel_at(int width, int height, int index) {
    const int h = (height - TOP - BOTTOM - 2 * PANEL_GAP - 3 * 2) / 3;
    return plot_panel{LEFT, TOP + 1 + index * (h + 2 + PANEL_GAP), plot_columns(width), h};
}

// The pixel row of value v on a panel showing range r.
int row_of(const plot_panel &p, const axis_range &r, double v) {
    const double y = (r.hi - v) / (r.hi - r.lo) * p.h;
    const int row = static_cast<int>(std::floor(y));
    return p.y0 + std::clamp(row, 0, p.h - 1);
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

void draw_panel(cairo_t *cr, const plot_picture &pic, std::size_t c, const plot_panel &p) {
    const time_columns &cols = *pic.columns;
    double lo = -1.0, hi = 1.0;
    cols.value_range(c, lo, hi);
    const axis_range range = padded_range(lo, hi);

    // Grid first, so that gap bands hide it: a gap then reads as one even band.
    set(cr, GRID);
    for (const axis_tick &t : value_ticks(range.lo, range.hi, std::max(2, p.h / 28)))
        cairo_rectangle(cr, p.x0, row_of(p, range, t.at), p.w, 1);
    for (const axis_tick &t : time_ticks(cols.start(), cols.end(), std::max(2, p.w / 90))) {
        const long k = cols.column_of(t.at);
        if (k >= 0)
            cairo_rectangle(cr, p.x0 + static_cast<double>(k), p.y0, 1, p.h);
    }
    cairo_fill(cr);

    set(cr, GAP);
    for (std::size_t k = 0; k < cols.width();) {
        if (!cols.shaded(k)) {
            ++k;
            continue;
        }
        std::size_t end = k;
        while (end < cols.width() && cols.shaded(end))
            ++end;
        cairo_rectangle(cr, p.x0 + static_cast<double>(k), p.y0, static_cast<double>(end - k), p.h);
        k = end;
    }
    cairo_fill(cr);

    // The envelope: one bar per column from its smallest to its largest sample. A column
    // right after another with data also reaches the last sample of that one, so the trace
    // stays joined without slanted lines; further apart (few samples per column), a line
    // joins them. Nothing joins across a column drawn as missing data.
    struct column_join {
        double x1, y1, x2, y2;
    };
    std::vector<column_join> joins;
    set(cr, TRACE);
    long previous = -1;
    bool broken = false;
    for (std::size_t k = 0; k < cols.width(); ++k) {
        if (cols.shaded(k))
            broken = true;
        const time_column &col = cols.at(c, k);
        if (!col.any)
            continue;
        double low = col.min, high = col.max;
        if (previous >= 0 && !broken) {
            const time_column &before = cols.at(c, static_cast<std::size_t>(previous));
            if (static_cast<std::size_t>(previous) + 1 == k) {
                low = std::min(low, before.last);
                high = std::max(high, before.last);
            } else {
                joins.push_back({p.x0 + static_cast<double>(previous) + 0.5,
                                 row_of(p, range, before.last) + 0.5,
                                 p.x0 + static_cast<double>(k) + 0.5,
                                 row_of(p, range, col.first) + 0.5});
            }
        }
        const int top = row_of(p, range, high);
        const int bottom = row_of(p, range, low);
        cairo_rectangle(cr, p.x0 + static_cast<double>(k), top, 1, bottom - top + 1);
        previous = static_cast<long>(k);
        broken = false;
    }
    cairo_fill(cr);
    if (!joins.empty()) {
        cairo_set_line_width(cr, 1.0);
        for (const column_join &j : joins) {
            cairo_move_to(cr, j.x1, j.y1);
            cairo_line_to(cr, j.x2, j.y2);
        }
        cairo_stroke(cr);
    }

    set(cr, MARKED);
    for (std::size_t k = 0; k < cols.width(); ++k) {
        if (!cols.at(c, k).marked)
            continue;
        cairo_rectangle(cr, p.x0 + static_cast<double>(k), p.y0, 1, MARK);
        cairo_rectangle(cr, p.x0 + static_cast<double>(k), p.y0 + p.h - MARK, 1, MARK);
    }
    cairo_fill(cr);

    // Where a damaged or unreadable input left its records out: a strip along the top, as the
    // availability picture marks a damaged day.
    set(cr, DAMAGED);
    for (std::size_t k = 0; k < cols.width(); ++k)
        if (cols.damaged(k))
            cairo_rectangle(cr, p.x0 + static_cast<double>(k), p.y0, 1, DAMAGE_STRIP);
    cairo_fill(cr);

    set(cr, FRAME);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, p.x0 - 0.5, p.y0 - 0.5, p.w + 1, p.h + 1);
    cairo_stroke(cr);

    select_font(cr, 11, false);
    for (const axis_tick &t : value_ticks(range.lo, range.hi, std::max(2, p.h / 28))) {
        const int row = row_of(p, range, t.at);
        fill_rect(cr, FRAME, p.x0 - 5, row, 4, 1);
        put_text(cr, t.label, p.x0 - 8, row + 4, 1.0);
    }

    // The component's name, upright along the left edge; short when the panel is low.
    select_font(cr, 11, true);
    std::string name = "component " + std::to_string(c);
    if (text_width(cr, name) > p.h)
        name = "c" + std::to_string(c);
    cairo_save(cr);
    cairo_translate(cr, 14, p.y0 + p.h / 2.0);
    cairo_rotate(cr, -M_PI / 2);
    put_text(cr, name, 0, 0, 0.5);
    cairo_restore(cr);
}

void draw_time_axis(cairo_t *cr, const plot_picture &pic, const plot_panel &p) {
    const time_columns &cols = *pic.columns;
    const int below = p.y0 + p.h + 1; // first row under the frame
    select_font(cr, 11, false);
    for (const axis_tick &t : time_ticks(cols.start(), cols.end(), std::max(2, p.w / 90))) {
        const long k = cols.column_of(t.at);
        if (k < 0)
            continue;
        const double x = p.x0 + static_cast<double>(k);
        fill_rect(cr, FRAME, x, below, 1, 4);
        const double w = text_width(cr, t.label);
        // Labels at the ends stay inside the picture.
        const double left = std::max(2.0, std::min(x + 0.5 - w / 2, pic.width - 2.0 - w));
        put_text(cr, t.label, left, below + 16, 0.0);
    }
}

// The caption of the time axis on the left, what the colours mean on the right; the caption
// gives way when the picture is too narrow for both.
void draw_legend(cairo_t *cr, const plot_picture &pic, const plot_panel &p) {
    const double base = pic.height - 9.0;
    select_font(cr, 11, false);
    const std::string caption = "time (UTC)";
    const std::string gap_text = "no data";
    const std::string mark_text = "-32768: value not stored";
    double x = p.x0 + p.w;
    x -= text_width(cr, mark_text);
    put_text(cr, mark_text, x, base, 0.0);
    x -= 16;
    fill_rect(cr, MARKED, x, base - 9, 3, 10);
    x -= 24 + text_width(cr, gap_text);
    put_text(cr, gap_text, x, base, 0.0);
    x -= 20;
    fill_rect(cr, GAP, x, base - 9, 14, 10);
    if (pic.columns->any_damaged()) {
        const std::string damage_text = "damaged input";
        x -= 24 + text_width(cr, damage_text);
        put_text(cr, damage_text, x, base, 0.0);
        x -= 20;
        fill_rect(cr, GAP, x, base - 9, 14, 10);
        fill_rect(cr, DAMAGED, x, base - 9, 14, 4);
    }
    if (p.x0 + text_width(cr, caption) + 16 < x)
        put_text(cr, caption, p.x0, base, 0.0);
}

void draw(cairo_t *cr, const plot_picture &pic) {
    set(cr, BACKGROUND);
    cairo_paint(cr);
    plot_panel p{};
    for (std::size_t c = 0; c < time_columns::COMPONENTS; ++c) {
        p = panel_at(pic.width, pic.height, static_cast<int>(c));
        draw_panel(cr, pic, c, p);
    }
    draw_time_axis(cr, pic, p);
    draw_legend(cr, pic, p);
    select_font(cr, 14, true);
    put_text(cr, pic.title, LEFT - 1, 22, 0.0);
    const double title_end = LEFT - 1 + text_width(cr, pic.title);
    // The span gives way to the title when both do not fit.
    select_font(cr, 12, false);
    if (title_end + 16 + text_width(cr, pic.span) < pic.width - RIGHT)
        put_text(cr, pic.span, pic.width - RIGHT, 22, 1.0);
}

} // namespace

int plot_columns(int width) { return width - LEFT - RIGHT; }

bool render(const plot_picture &picture, const std::string &path, tools::picture_format format,
            std::string &error) {
    return tools::write_picture(
        path, format, picture.width, picture.height, [&picture](cairo_t *cr) { draw(cr, picture); },
        error);
}

} // namespace plot
