// A whole run of combine_trelvo as a function: the inputs' records into one binary output,
// for the tool and for programs that embed it.
#ifndef COMBINE_RUN_H
#define COMBINE_RUN_H

#include <string>
#include <vector>

namespace combine {

// What a run is asked to do beyond joining the records in command-line order.
struct options {};

// How a run ended.
enum class outcome {
    OK,                // every input read to a clean end, everything written
    FAILED,            // damage, a refused input or a write failure; reported, output closed
    OUTPUT_IS_INPUT,   // refused before anything was written; reported
    OUTPUT_NOT_OPENED, // reported ("Can't open ... for writing")
};

// Joins the records of inputs into the file output. Every message goes through the reading
// library's sink (Trelvo::write_message). The library's fatal errors (an input that cannot be
// opened or recognised) end the process or throw, as its fatal mode says; the output then
// holds what was written before.
outcome combine_files(const std::vector<std::string> &inputs, const std::string &output,
                      const options &o);

} // namespace combine

#endif
