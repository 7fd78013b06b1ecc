// The module's functions for reading across files: the library's step rule between two files'
// records, and an archive's station-day by the archive tool's path rule and late-file lending.
#ifndef TRELVO_PY_FILE_SETS_H
#define TRELVO_PY_FILE_SETS_H

#include <pybind11/pybind11.h>

namespace pytrelvo {

// Adds classify_step and day_inputs to the module m. Call once, at import.
void add_file_set_functions(pybind11::module_ &m);

} // namespace pytrelvo

#endif
