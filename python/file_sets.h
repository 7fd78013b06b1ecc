// The module's functions for reading across files: the library's step rule between two files'
// records, and an archive's station-day by the archive tool's path rule and late-file lending.
#ifndef TRELVO_PY_FILE_SETS_H
#define TRELVO_PY_FILE_SETS_H

#include <pybind11/pybind11.h>

#include "trelvo.h"

namespace pytrelvo {

// The word for a step between records of the library's step rule: "gap", "overlap", "backward",
// or continuous for a continuous one (each caller's own word for it). A static string.
const char *step_kind_name(Trelvo::step_kind kind, const char *continuous);

// Adds classify_step and day_inputs to the module m. Call once, at import.
void add_file_set_functions(pybind11::module_ &m);

} // namespace pytrelvo

#endif
