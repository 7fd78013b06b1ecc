// Where the cells of the availability picture lie and how they are coloured.
#include "archive_layout.h"

#include <algorithm>
#include <cmath>

namespace archive {
namespace {

constexpr int LEFT = 56; // station labels
constexpr int RIGHT = 16;
constexpr int TOP = 40;    // the title
constexpr int BOTTOM = 78; // day labels, then the legend
constexpr int ROW = 22;
constexpr int MIN_WIDTH = 780; // the legend

int mix(int a, int b, double t) { return static_cast<int>(std::lround(a + (b - a) * t)); }

} // namespace

rgb share_colour(double share) {
    const double t = std::min(1.0, std::max(0.0, share));
    return {mix(SHARE_NONE.r, SHARE_FULL.r, t), mix(SHARE_NONE.g, SHARE_FULL.g, t),
            mix(SHARE_NONE.b, SHARE_FULL.b, t)};
}

layout picture_layout(std::size_t rows, std::size_t days) {
    layout l;
    const std::size_t shown = std::max<std::size_t>(1, std::min(days, MAX_PICTURE_DAYS));
    l.cell_w = std::clamp(static_cast<int>(1000 / shown), 2, 28);
    l.cell_h = ROW;
    l.mark_h = 5;
    l.left = LEFT;
    l.top = TOP;
    l.width = std::max(MIN_WIDTH, LEFT + static_cast<int>(shown) * l.cell_w + RIGHT);
    l.height = TOP + static_cast<int>(std::max<std::size_t>(1, rows)) * ROW + BOTTOM;
    return l;
}

} // namespace archive
