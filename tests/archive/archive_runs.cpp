// What the end-to-end tests of trelvo_archive share.
#include "archive_runs.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "trelvo.h"

namespace fixture {

// Twenty files in six groups of station and day. On the 19th, Q has slots 0, 1, 20, 21 and 47, R
// has slots 0, 1, 2 and an unreadable 5, and S has slots 20 to 22. On the 20th, Q, R and S hold
// three, two and three files, and S's second file is cut off mid-stream.
std::vector<archive_entry> standard_archive() {
    std::vector<archive_entry> e;
    // Builds one entry from the half_hour defaults (year 2014, month 8, six records), setting only
    // the fields that vary. first and kind default to a file that starts on time and reads whole.
    auto add = [&](char station, int day, int slot, Form form, bool gz, int first = 0,
                   archive_entry::kind_type kind = archive_entry::GOOD) {
        archive_entry a;
        a.h.station = station;
        a.h.day = day;
        a.h.slot = slot;
        a.h.form = form;
        a.h.gz = gz;
        a.h.first = first;
        a.kind = kind;
        e.push_back(a);
    };
    const Form B = Form::BINARY;
    const Form T = Form::TEXT;
    add('Q', 19, 0, B, false);
    add('Q', 19, 1, T, false);
    add('Q', 19, 20, B, true);
    add('Q', 19, 21, T, true);
    add('Q', 19, 47, B, false);
    add('R', 19, 0, B, false);
    add('R', 19, 1, B, true);
    add('R', 19, 2, B, false);
    add('R', 19, 5, B, false, 0, archive_entry::UNREADABLE);
    add('S', 19, 20, T, false);
    add('S', 19, 21, B, false, 3); // starts late: a gap before it
    add('S', 19, 22, B, true);
    add('Q', 20, 0, B, false);
    add('Q', 20, 1, B, false);
    add('Q', 20, 3, T, true); // slot 2 is missing: a gap
    add('R', 20, 10, B, true);
    add('R', 20, 11, T, false);
    add('S', 20, 20, B, false);
    add('S', 20, 21, B, true, 0, archive_entry::CUT_GZIP);
    add('S', 20, 22, T, false);
    // This runs after all the adds, so it changes only the entry marked CUT_GZIP.
    for (archive_entry &a : e)
        if (a.kind == archive_entry::CUT_GZIP)
            a.h.records = 40; // enough to span several deflate blocks
    return e;
}

std::vector<misfit_name> standard_misfits() {
    return {{"2014/08/20140819/notes.txt", "no-date"},
            {"2014/08/20140819/Q4081999.dat", "no-date"},
            {"2014/08/20140819/Q4081920/readme.dat", "name"},
            {"2014/13/20141301/Q4130120.dat", "bad-date"}};
}

void write_entry(const std::string &root, const archive_entry &e) {
    // The file is first written whole, so its folder exists and its name carries the gzip suffix.
    // The two damaged kinds then overwrite those bytes at the same path.
    const std::string path = write_half_hour(root, e.h);
    if (e.kind == archive_entry::CUT_GZIP)
        write_file(path, cut_gzip(file_bytes(half_hour_layout(e.h))));
    else if (e.kind == archive_entry::UNREADABLE)
        write_file(path, unreadable_bytes());
}

void write_archive(const std::string &root, const std::vector<archive_entry> &entries,
                   const std::vector<misfit_name> &misfits) {
    for (const archive_entry &e : entries)
        write_entry(root, e);
    for (const misfit_name &m : misfits) {
        // Misfits hold text that is no data file, so only their names decide how the tool treats
        // them.
        const std::filesystem::path path = std::filesystem::path(root) / m.path;
        std::filesystem::create_directories(path.parent_path());
        write_file(path.string(), "not a data file\n");
    }
}

std::string group_key(const half_hour &h) {
    // The buffer has room for the station letter, a four-digit year and the separators; "Q
    // 2014-08-19" takes 12 characters plus the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%c %04d-%02d-%02d", h.station, h.year, h.month, h.day);
    return text;
}

std::map<std::string, std::vector<std::string>>
readable_by_group(const std::string &root, const std::vector<archive_entry> &entries) {
    // Pointers leave the entries in place while they are reordered. The sort is by slot alone,
    // across stations and days, so each group's files come out in slot order; equal slots keep
    // their given order.
    std::vector<const archive_entry *> sorted;
    for (const archive_entry &e : entries)
        sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto *a, const auto *b) { return a->h.slot < b->h.slot; });
    std::map<std::string, std::vector<std::string>> groups;
    for (const archive_entry *e : sorted) {
        // The group's vector is taken before the check, so every group appears, even one whose
        // files are all unreadable.
        std::vector<std::string> &inputs = groups[group_key(e->h)];
        if (e->kind != archive_entry::UNREADABLE)
            inputs.push_back(root + "/" + half_hour_path(e->h));
    }
    return groups;
}

std::string default_output(const std::string &out, const std::string &key) {
    // "Q 2014-08-19" -> out/2014/08/20140819/Q140819.dat
    const std::string y = key.substr(2, 4), m = key.substr(7, 2), d = key.substr(10, 2);
    // y.substr(2) is the two-digit year of the file name, so the key "Q 2014-08-19" ends in
    // Q140819.dat.
    return out + "/" + y + "/" + m + "/" + y + m + d + "/" + key[0] + y.substr(2) + m + d + ".dat";
}

RunResult run_archive(const std::vector<std::string> &args) {
    std::vector<std::string> argv{TRELVO_ARCHIVE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
}

int combine_by_hand(const std::vector<std::string> &options, const std::vector<std::string> &inputs,
                    const std::string &output) {
    // --out and its path come first, then the options, then the inputs in the order given. Only
    // the exit status is kept.
    std::vector<std::string> argv{COMBINE_TRELVO, "--out", output};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    return run_tool(argv).status;
}

std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line);
    return found;
}

std::string field(const std::string &line, const std::string &key) {
    // The leading space anchors the key at a field boundary, so "day" cannot match inside a longer
    // key. For "group station=Q day=2014-08-19 inputs=5", key day gives 2014-08-19.
    const std::string start = " " + key + "=";
    const std::size_t at = line.find(start);
    if (at == std::string::npos)
        return std::string();
    const std::size_t from = at + start.size();
    // The value runs to the next space or to the end of the line; only the first occurrence of the
    // key counts.
    const std::size_t end = line.find(' ', from);
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::map<std::string, std::string> group_lines(const std::string &out) {
    std::map<std::string, std::string> lines;
    for (const std::string &line : lines_starting(out, "group "))
        lines[field(line, "station") + " " + field(line, "day")] = line;
    return lines;
}

std::map<std::string, std::string> contents_below(const std::string &folder) {
    std::map<std::string, std::string> found;
    for (const std::string &name : files_below(folder))
        found[name] = read_file(folder + "/" + name);
    return found;
}

} // namespace fixture
