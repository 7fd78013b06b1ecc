// The module's functions for reading across files: the step rule between files and the inputs
// of an archive's station-day, both from the toolkit's own code (the library's step rule, the
// archive's path rule and groups in tool_support).
#include "file_sets.h"

#include <pybind11/stl.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "archive_groups.h"
#include "archive_paths.h"
#include "trelvo.h"

namespace py = pybind11;

namespace pytrelvo {

const char *step_kind_name(Trelvo::step_kind kind, const char *continuous) {
    switch (kind) {
    case Trelvo::step_kind::GAP:
        return "gap";
    case Trelvo::step_kind::OVERLAP:
        return "overlap";
    case Trelvo::step_kind::BACKWARD:
        return "backward";
    case Trelvo::step_kind::CONTINUOUS:
        break;
    }
    return continuous;
}

namespace {

// The step from a record at current (seconds since 1970) lasting duration seconds to the next
// record at next: (kind, step, size, tolerance), as trelvo.Step carries them.
py::tuple classify_step(long long current, long long next, double duration) {
    const long long step = Trelvo::adjusted_step(current, next);
    const Trelvo::step_kind kind = Trelvo::classify_step(step, duration);
    return py::make_tuple(step_kind_name(kind, "continuous"), step,
                          std::fabs(static_cast<double>(step) - duration),
                          Trelvo::step_tolerance(duration));
}

// The inputs of station's day (days since 1970) among paths, in the order the archive combines
// them: the previous day's files from slot FIRST_BORROWED_SLOT on, then the day's own, by slot.
// Returns (inputs, borrowed), borrowed counting the first; no inputs when none reaches the day.
py::tuple day_inputs(const std::vector<std::string> &paths, const std::string &station,
                     long long day) {
    archive::selection chosen;
    chosen.stations = station;
    chosen.has_from = chosen.has_to = true;
    chosen.from = chosen.to = day;
    std::vector<archive::skipped_file> skipped;
    const std::vector<archive::group> groups =
        archive::group_files_borrowing(paths, chosen, skipped);
    for (const archive::group &g : groups)
        if (g.day == day && std::string(1, g.station) == station)
            return py::make_tuple(g.inputs, g.borrowed);
    return py::make_tuple(std::vector<std::string>(), 0);
}

} // namespace

void add_file_set_functions(py::module_ &m) {
    m.def("classify_step", &classify_step, py::arg("current"), py::arg("next"),
          py::arg("duration"));
    m.def("day_inputs", &day_inputs, py::arg("paths"), py::arg("station"), py::arg("day"));
    m.attr("FIRST_BORROWED_SLOT") = archive::FIRST_BORROWED_SLOT;
}

} // namespace pytrelvo
