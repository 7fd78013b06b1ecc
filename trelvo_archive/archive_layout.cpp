// Where the cells of the availability picture lie and how they are coloured.
#include "archive_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace archive {
namespace {

constexpr int LEFT = 56; // station labels
constexpr int RIGHT = 16;
constexpr int TOP = 40;         // the title
constexpr int DAY_LABELS = 36;  // below the cells, before the legend
constexpr int LEGEND_LINE = 24; // a line of the legend
constexpr int BOTTOM_ROOM = 18; // below the legend
constexpr int ROW = 22;
constexpr int MIN_WIDTH = 860; // the legend on one line

// Rounds to the nearest integer, so a=242, b=232, t=0.5 gives 237.
int mix(int a, int b, double t) { return static_cast<int>(std::lround(a + (b - a) * t)); }

// Counts at least one legend line even when legend_lines is 0 or negative; for 2 lines, 36 + 48 +
// 18 = 102 pixels.
int below_cells(int legend_lines) {
    return DAY_LABELS + std::max(1, legend_lines) * LEGEND_LINE + BOTTOM_ROOM;
}

} // namespace

rgb shade_scale::colour_of(double value) const {
    if (stops.empty())
        return NO_FILES;
    // Written as a negation so that NaN, like any value at or below the first stop, takes the
    // first stop's colour.
    if (!(value > stops.front().value))
        return stops.front().colour;
    for (std::size_t k = 1; k < stops.size(); ++k) {
        const shade_stop &a = stops[k - 1];
        const shade_stop &b = stops[k];
        if (value <= b.value) {
            // Two stops with the same value give t = 1, the upper stop's colour, rather than a
            // division by zero.
            const double t = b.value > a.value ? (value - a.value) / (b.value - a.value) : 1.0;
            return {mix(a.colour.r, b.colour.r, t), mix(a.colour.g, b.colour.g, t),
                    mix(a.colour.b, b.colour.b, t)};
        }
    }
    // Only reached when value lies above the last stop.
    return stops.back().colour;
}

shade_scale coverage_shade() {
    shade_scale s;
    s.title = "share of the day covered:";
    s.stops = {{0.0, {242, 221, 184}},
               {0.5, {232, 160, 82}},
               {0.9, {176, 208, 232}},
               {0.99, {84, 132, 196}},
               {1.0, {29, 79, 145}}};
    s.labels = {{0.0, "0%"},  {0.25, "25%"}, {0.5, "50%"},  {0.75, "75%"},
                {0.9, "90%"}, {0.95, "95%"}, {0.99, "99%"}, {1.0, "100%"}};
    s.value_text = [](double share) {
        char text[48];
        std::snprintf(text, sizeof text, "%.2f%% covered",
                      100.0 * std::min(1.0, std::max(0.0, share)));
        return std::string(text);
    };
    return s;
}

rgb share_colour(double share) {
    // Built once on the first call; C++ makes that initialization happen once even across threads.
    static const shade_scale coverage = coverage_shade();
    return coverage.colour_of(share);
}

layout picture_layout(std::size_t rows, std::size_t days, picture_size asked, int legend_lines) {
    layout l;
    // Clamps days into 1..MAX_PICTURE_DAYS, so 0 days is laid out as one column.
    const std::size_t shown = std::max<std::size_t>(1, std::min(days, MAX_PICTURE_DAYS));
    const int rows_shown = static_cast<int>(std::max<std::size_t>(1, rows));
    const int below = below_cells(legend_lines);
    if (asked.width > 0) {
        // Integer division leaves the remainder unused at the right: width 1000 over 30 days gives
        // (1000 - 72) / 30 = 30.
        l.cell_w = std::max(MIN_CELL_WIDTH, (asked.width - LEFT - RIGHT) / static_cast<int>(shown));
        l.width = asked.width;
    } else {
        // 365 days gives 1000 / 365 = 2 pixels; 56 + 730 + 16 = 802 is then raised to MIN_WIDTH,
        // 860.
        l.cell_w = std::clamp(static_cast<int>(1000 / shown), 2, 28);
        l.width = std::max(MIN_WIDTH, LEFT + static_cast<int>(shown) * l.cell_w + RIGHT);
    }
    if (asked.height > 0) {
        l.cell_h = std::max(MIN_CELL_HEIGHT, (asked.height - TOP - below) / rows_shown);
        l.height = asked.height;
    } else {
        l.cell_h = ROW;
        l.height = TOP + rows_shown * ROW + below;
    }
    // A quarter of the cell, kept within 2 to 5: a 22-pixel row gives 5.
    l.mark_h = std::clamp(l.cell_h / 4, 2, 5);
    l.left = LEFT;
    l.top = TOP;
    // Uses cell_h, which may come from the asked height rather than ROW.
    l.legend_y = TOP + rows_shown * l.cell_h + DAY_LABELS;
    l.legend_line_h = LEGEND_LINE;
    l.legend_lines = std::max(1, legend_lines);
    return l;
}

int smallest_width(std::size_t days) {
    // Counts at least one day, matching picture_layout's floor.
    return LEFT + RIGHT + static_cast<int>(std::max<std::size_t>(1, days)) * MIN_CELL_WIDTH;
}

int smallest_height(std::size_t rows, int legend_lines) {
    return TOP + below_cells(legend_lines) +
           static_cast<int>(std::max<std::size_t>(1, rows)) * MIN_CELL_HEIGHT;
}

} // namespace archive
