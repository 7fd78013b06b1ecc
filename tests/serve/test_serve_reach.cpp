// Which inputs of a station-day a window reaches, by the index's instants: the run a cold
// request converts.
#include <gtest/gtest.h>

#include "serve_days.h"

namespace {

// One row of the table: the window from..to, whether any input is reached, and the first and last
// index of the run, which are checked only when found is true.
struct reach_case {
    const char *name;
    double from;
    double to;
    bool found;
    std::size_t first;
    std::size_t last;
};

// Three half-hour inputs, then one the index could not place, then a fourth half-hour.
const std::vector<serve::input_reach> INPUTS = {
    {true, 0.0, 1800.0}, {true, 1800.0, 3600.0}, {true, 3600.0, 5400.0},
    {false, 0.0, 0.0},   {true, 5400.0, 7200.0},
};
// The rows put a window edge one second inside, or exactly on, the margin around an input. An
// input whose end lies within M before from, or whose start lies within M after to, still counts
// as reached.
constexpr double M = serve::REACH_MARGIN;

// In across_an_input_not_placed_in_time, the run goes from 2 to 4. The unplaced input at index 3
// sits inside the run and does not split it. Rows with found false give 0, 0, which are never
// compared.
const reach_case REACH_CASES[] = {
    {"inside_one_input_and_its_neighbours_margins", 2000.0, 2100.0, true, 1, 1},
    {"within_the_margin_after_an_input", 1800.0 + M - 1, 3000.0, true, 0, 1},
    {"just_past_the_margin_after_an_input", 1800.0 + M, 3000.0, true, 1, 1},
    {"within_the_margin_before_an_input", 3000.0, 3600.0 - M + 1, true, 1, 2},
    {"just_short_of_the_margin_before_an_input", 3000.0, 3600.0 - M, true, 1, 1},
    {"across_an_input_not_placed_in_time", 5000.0, 6000.0, true, 2, 4},
    {"after_every_input", 7200.0 + M, 9000.0, false, 0, 0},
    {"before_every_input", -9000.0, -M, false, 0, 0},
};

class InputsReaching : public testing::TestWithParam<reach_case> {};

TEST_P(InputsReaching, GivesTheRunOfInputsThatMayHoldTheWindowsSamples) {
    const reach_case &c = GetParam();
    const serve::input_run run = serve::inputs_reaching(INPUTS, c.from, c.to);
    EXPECT_EQ(run.found, c.found);
    if (c.found) {
        EXPECT_EQ(run.first, c.first);
        EXPECT_EQ(run.last, c.last);
    }
}

// The name generator gives each instance its row's name, so a failing case is reported by name.
INSTANTIATE_TEST_SUITE_P(Rows, InputsReaching, testing::ValuesIn(REACH_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// When the only input has no place in time, even a window spanning about ±1e12 seconds reaches
// nothing.
TEST(InputsReaching, NoneReachedWithoutPlacedInputs) {
    EXPECT_FALSE(serve::inputs_reaching({{false, 0.0, 0.0}}, -1e12, 1e12).found);
}

} // namespace
