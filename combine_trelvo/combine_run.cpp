// A whole run of combine_trelvo: checks, the read-and-write loop and the closing of the output.
#include "combine_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "record_writer.h"
#include "tool_support.h"
#include "trelvo.h"

namespace combine {
namespace {

constexpr char MSG_CANT_OPEN_OUTPUT[] = "Can't open %s for writing\n";
constexpr char MSG_CANT_WRITE[] = "Error: can't write %s: %s\n";
constexpr char MSG_INPUT_IS_OUTPUT[] = "Error: %s is the output %s; not read\n";

constexpr std::size_t OUTPUT_BUFFER = 1 << 20;

std::string text_of(const char *fmt, const std::string &a, const std::string &b = "") {
    std::vector<char> buf(fmt ? std::strlen(fmt) + a.size() + b.size() + 1 : 1);
    std::snprintf(buf.data(), buf.size(), fmt, a.c_str(), b.c_str());
    return buf.data();
}

} // namespace

outcome combine_files(const std::vector<std::string> &inputs, const std::string &output,
                      const options & /*o*/) {
    // The inputs are known before the output is touched, so that an output that is also an
    // input can be refused while every file is still as it was.
    std::vector<const char *> names;
    for (const std::string &input : inputs)
        names.push_back(input.c_str());
    if (tools::output_is_an_input(output.c_str(), names)) {
        Trelvo::write_message(text_of(tools::MSG_OUTPUT_IS_INPUT, output));
        return outcome::OUTPUT_IS_INPUT;
    }
    FILE *fout = std::fopen(output.c_str(), "wb");
    if (fout == nullptr) {
        Trelvo::write_message(text_of(MSG_CANT_OPEN_OUTPUT, output));
        return outcome::OUTPUT_NOT_OPENED;
    }
    // A buffer of our own: the C library ignores the size when it is left to allocate one.
    std::vector<char> out_buffer(OUTPUT_BUFFER);
    std::setvbuf(fout, out_buffer.data(), _IOFBF, out_buffer.size());
    auto write_failed = [&]() {
        Trelvo::write_message(text_of(MSG_CANT_WRITE, output, std::strerror(errno)));
        std::fclose(fout);
        return outcome::FAILED;
    };

    bool first = true;
    bool failed = false;
    for (const std::string &input : inputs) {
        std::unique_ptr<Trelvo::TRELVO> reader(
            Trelvo::detect(input.c_str(), true, Trelvo::TRELVO::FT_NEW, false));
        // However it is named, the open input must not be the open output: a link created
        // during the run, or a name that only now leads to the output.
        if (reader->is_same_file(fileno(fout))) {
            Trelvo::write_message(text_of(MSG_INPUT_IS_OUTPUT, input, output));
            failed = true;
            continue;
        }
        while (reader->getdata() != -1) {
            if (first) {
                const char *header = reader->firstline.c_str();
                const std::size_t size = std::strlen(header);
                if (std::fwrite(header, 1, size, fout) != size || std::fputc('\r', fout) == EOF)
                    return write_failed();
            }
            first = false;
            if (write_trelvo(BINARY, fout, *reader) != 0)
                return write_failed();
        }
        failed = failed || reader->ended_on_damage();
    }
    if (std::fflush(fout) != 0 || std::ferror(fout))
        return write_failed();
    if (std::fclose(fout) != 0) {
        Trelvo::write_message(text_of(MSG_CANT_WRITE, output, std::strerror(errno)));
        return outcome::FAILED;
    }
    return failed ? outcome::FAILED : outcome::OK;
}

} // namespace combine
