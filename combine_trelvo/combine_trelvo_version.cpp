// Identity texts of combine_trelvo.
#include "version.h"

#ifndef TRELVO_BUILD_NUMBER
// A build that does not define TRELVO_BUILD_NUMBER reports build "0".
#define TRELVO_BUILD_NUMBER "0"
#endif

// __DATE__ and __TIME__ give the moment this file was compiled.
const char *const Version =
    "combine_trelvo version 0.3, built " __DATE__ " " __TIME__ ", build " TRELVO_BUILD_NUMBER;
const char *const Origin = "Part of the trelvo toolkit for three-component time-series data files.";
const char *const Contact =
    "Report problems with the failing command and its input files to the trelvo maintainers.";
