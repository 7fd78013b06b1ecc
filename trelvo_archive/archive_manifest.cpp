// The manifest beside each output, and the rule that keeps an output as it is.
#include "archive_manifest.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace archive {
namespace {

constexpr char FIRST_LINE[] = "trelvo_archive manifest 1";

// Reads a whole non-negative decimal number; false for anything else.
bool read_count(const std::string &text, unsigned long long &value) {
    // Empty text is rejected. The limit of 19 digits keeps the largest accepted value, nineteen
    // nines, below the unsigned long long maximum, so the multiplication cannot overflow. Any sign
    // or space makes the whole text fail.
    if (text.empty() || text.size() > 19)
        return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned long long>(c - '0');
    }
    value = v;
    return true;
}

bool read_signed(const std::string &text, long long &value) {
    unsigned long long v = 0;
    // A leading '-' is stripped and the rest is read as a count: "-5" gives -5, while "-" alone
    // leaves empty text and fails.
    const bool negative = !text.empty() && text[0] == '-';
    if (!read_count(negative ? text.substr(1) : text, v))
        return false;
    value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    return true;
}

} // namespace

std::string options_text(bool sort, bool dedupe, bool unix_time) {
    return std::string("sort=") + (sort ? "1" : "0") + " dedupe=" + (dedupe ? "1" : "0") +
           " unix_time=" + (unix_time ? "1" : "0");
}

std::string manifest_text(const manifest &m) {
    // The options line is always written, then one input line per stamp in vector order.
    std::string text = std::string(FIRST_LINE) + "\noptions " + m.options + "\n";
    for (const input_stamp &in : m.inputs)
        text += "input " + std::to_string(in.size) + " " + std::to_string(in.mtime_ns) + " " +
                in.path + "\n";
    // The three carry lines are written together, and only when carry_used is set. Figures are
    // written only after a status line; covered keeps three decimals, so a re-read value can
    // differ from the stored double beyond that.
    if (!m.carry_used.empty())
        text += "carry_used " + m.carry_used + "\nfirst_record " + m.first_record +
                "\ncarry_made " + m.carry_made + "\n";
    if (m.status.empty())
        return text;
    text += "status " + m.status + "\n";
    if (m.has_figures) {
        char covered[64];
        std::snprintf(covered, sizeof covered, "%.3f", m.covered);
        text += "records " + std::to_string(m.records) + "\ngaps " + std::to_string(m.gaps) +
                "\ncovered " + covered + "\n";
    }
    return text;
}

bool parse_manifest(const std::string &text, manifest &m) {
    // m is reset so that nothing from an earlier call survives a parse.
    m = manifest();
    std::size_t at = 0;
    bool first = true;
    bool has_options = false;
    int figures = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false; // cut off: not written whole
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line != FIRST_LINE)
                return false;
            first = false;
            continue;
        }
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            return false;
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        // The conditions enforce one order: options before any input, inputs before any carry
        // line, the carry lines in sequence, then a single status of ok, damaged or conflicts,
        // then records, gaps and covered counted through figures. Any repeated, misplaced or
        // unknown line returns false.
        if (key == "options" && !has_options && m.inputs.empty()) {
            m.options = value;
            has_options = true;
        } else if (key == "carry_used" && has_options && m.carry_used.empty() && m.status.empty() &&
                   !value.empty()) {
            m.carry_used = value;
        } else if (key == "first_record" && !m.carry_used.empty() && m.first_record.empty() &&
                   m.status.empty() && !value.empty()) {
            m.first_record = value;
        } else if (key == "carry_made" && !m.first_record.empty() && m.carry_made.empty() &&
                   m.status.empty() && !value.empty()) {
            m.carry_made = value;
        } else if (key == "input" && has_options && m.status.empty() && m.carry_used.empty()) {
            // The value is "SIZE MTIME PATH", and the path is everything after the second space.
            // So "120 -5 a b.dat" gives size 120, time -5 and path "a b.dat", and an empty path
            // fails.
            const std::size_t s1 = value.find(' ');
            const std::size_t s2 = s1 == std::string::npos ? s1 : value.find(' ', s1 + 1);
            if (s2 == std::string::npos || s2 + 1 >= value.size())
                return false;
            input_stamp in;
            unsigned long long size = 0;
            if (!read_count(value.substr(0, s1), size) ||
                !read_signed(value.substr(s1 + 1, s2 - s1 - 1), in.mtime_ns))
                return false;
            in.size = static_cast<long long>(size);
            in.path = value.substr(s2 + 1);
            m.inputs.push_back(in);
        } else if (key == "status" && has_options && m.status.empty() &&
                   (value == "ok" || value == "damaged" || value == "conflicts")) {
            m.status = value;
        } else if (key == "records" && !m.status.empty() && figures == 0) {
            if (!read_count(value, m.records))
                return false;
            ++figures;
        } else if (key == "gaps" && figures == 1) {
            if (!read_count(value, m.gaps))
                return false;
            ++figures;
        } else if (key == "covered" && figures == 2) {
            char *stop = nullptr;
            errno = 0;
            m.covered = std::strtod(value.c_str(), &stop);
            // !(covered >= 0.0) rejects negative values and NaN alike.
            if (value.empty() || *stop != '\0' || errno != 0 || !(m.covered >= 0.0))
                return false;
            ++figures;
        } else {
            return false;
        }
    }
    // Empty text leaves first set and fails. The figures must be all three or none. carry_used and
    // carry_made must both be present or both absent, and carry_made can only be accepted after
    // first_record.
    if (first || !has_options || (figures != 0 && figures != 3) ||
        m.carry_used.empty() != m.carry_made.empty())
        return false;
    m.has_figures = figures == 3;
    return true;
}

bool is_current(const manifest &recorded, const std::string &options,
                const std::vector<input_stamp> &inputs, bool output_exists) {
    // The vector comparison checks order as well as content, so the same inputs listed in another
    // order are not current.
    return output_exists && !recorded.status.empty() && recorded.options == options &&
           recorded.inputs == inputs;
}

} // namespace archive
