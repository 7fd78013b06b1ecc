// What the toolkit's programs share.
#include "tool_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vintu.h"

namespace tools {

// Each %s in usage_lines becomes program, and the search resumes just past the inserted name, so a
// program name that itself holds "%s" is not replaced again. For example, "usage: %s FILE\n" with
// program "cat" gives "usage: cat FILE\n". Returning EXIT_USAGE lets a caller return this call
// directly.
int usage_error(const char *usage_lines, const char *program, const std::string &text) {
    std::fprintf(stderr, MSG_ERROR, text.c_str());
    std::string lines(usage_lines);
    for (std::size_t at = lines.find("%s"); at != std::string::npos;
         at = lines.find("%s", at + std::strlen(program))) {
        lines.replace(at, 2, program);
    }
    std::fputs(lines.c_str(), stderr);
    return EXIT_USAGE;
}

bool names_option(const char *arg, const char *name) {
    // Any run of leading dashes is skipped, so "-name", "--name" and "---name" all match. A prefix
    // is not enough: "--files-from" does not name "files", but "--files=a" does.
    const char *after = arg + std::strspn(arg, "-");
    const std::size_t n = std::strlen(name);
    return std::strncmp(after, name, n) == 0 && (after[n] == '\0' || after[n] == '=');
}

const char *find_unknown_option(int argc, char **argv, const std::vector<known_option> &known,
                                const std::vector<const char *> &values) {
    // Starts at 1 because argv[0] is the program name.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg == nullptr || arg[0] != '-')
            continue;
        // Values are compared by pointer, not by text. A "-5" the library handed out as a value is
        // passed over, while the same text standing as its own argument is still checked.
        bool is_value = false;
        for (const char *v : values)
            is_value = is_value || v == arg;
        if (is_value)
            continue;
        const char *name = arg + std::strspn(arg, "-");
        bool found = false;
        // An option that takes a value also matches "--name=..." through names_option. A flag must
        // match exactly after its dashes, so "--null=1" is unknown.
        for (const known_option &k : known)
            found = found ||
                    (k.takes_value ? names_option(arg, k.name) : std::strcmp(name, k.name) == 0);
        if (!found)
            return arg;
    }
    return nullptr;
}

std::string check_value_options(int argc, char **argv, const std::vector<const char *> &names,
                                const std::vector<bool> &has_value,
                                const std::vector<const char *> &values) {
    // copies[o] counts the arguments that name names[o]; arguments the library handed out as
    // values are not counted.
    std::vector<int> copies(names.size(), 0);
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg == nullptr || arg[0] != '-' ||
            std::find(values.begin(), values.end(), arg) != values.end())
            continue;
        for (std::size_t o = 0; o < names.size(); ++o)
            copies[o] += names_option(arg, names[o]) ? 1 : 0;
    }
    // Options are checked in the order of names, and the first problem found is returned. For each
    // option, a repeat is reported before a missing value.
    for (std::size_t o = 0; o < names.size(); ++o) {
        if (copies[o] > 1)
            return std::string("--") + names[o] + MSG_GIVEN_TWICE;
        if (copies[o] == 1 && !has_value[o])
            return std::string("--") + names[o] + MSG_NEEDS_VALUE;
    }
    return std::string();
}

file_list_option get_file_list_option(int argc, char **argv) {
    file_list_option option;
    char *value = nullptr;
    // Whether the option is given is first judged by whether the option library handed out a value
    // for it.
    option.given = get_option_string(argc, argv, "files-from", &value) != 0;
    option.list = value;
    option.null_separated = get_option(argc, argv, "null", 1, 0) != 0;
    if (!option.given) {
        // "--files-from" as the last argument: the option library finds no value to hand out.
        for (int i = 1; i < argc; ++i)
            if (argv[i] != nullptr && argv[i][0] == '-' && names_option(argv[i], "files-from"))
                option.given = true;
    }
    return option;
}

std::string read_file_list(const file_list_option &option, std::vector<std::string> &names) {
    // With no --files-from, a lone --null is a usage error; with neither option, the empty text
    // means there is nothing to add.
    if (!option.given)
        return option.null_separated ? MSG_NULL_WITHOUT_LIST : "";
    if (option.list == nullptr || option.list[0] == '\0')
        return MSG_LIST_NEEDS_FILE;
    const bool from_stdin = std::strcmp(option.list, "-") == 0;
    const std::string label = from_stdin ? "standard input" : option.list;
    errno = 0;
    std::FILE *f = from_stdin ? stdin : std::fopen(option.list, "rb");
    if (f == nullptr)
        return "--files-from " + label + ": " + std::strerror(errno);
    std::string content;
    char block[65536];
    std::size_t got;
    // The whole list is read into memory in 64 KiB blocks before any name is taken.
    while ((got = std::fread(block, 1, sizeof block, f)) > 0)
        content.append(block, got);
    const bool failed = std::ferror(f) != 0;
    // errno is saved before fclose, which may change it.
    const int error = errno;
    // Standard input is not closed; only a file opened here is.
    if (!from_stdin)
        std::fclose(f);
    if (failed)
        return "--files-from " + label + ": " + std::strerror(error);
    const char separator = option.null_separated ? '\0' : '\n';
    // Names are collected in found, so names is extended only after the whole list passes the
    // checks below.
    std::vector<std::string> found;
    std::size_t at = 0;
    std::size_t entry = 0;
    while (at < content.size()) {
        std::size_t end = content.find(separator, at);
        if (end == std::string::npos)
            end = content.size();
        std::string name = content.substr(at, end - at);
        ++entry;
        // Only in line mode is a trailing carriage return dropped, so "a\r\n" gives "a". With
        // --null, a carriage return stays part of the name.
        if (!option.null_separated && !name.empty() && name.back() == '\r')
            name.pop_back();
        if (name.empty())
            return "--files-from " + label + ": empty name at " +
                   (option.null_separated ? "entry " : "line ") + std::to_string(entry);
        if (!option.null_separated && name.find('\0') != std::string::npos)
            return "--files-from " + label + ": NUL byte in the name at line " +
                   std::to_string(entry) + " (use --null for NUL-separated names)";
        found.push_back(name);
        at = end + 1;
    }
    names.insert(names.end(), found.begin(), found.end());
    return std::string();
}

// The reader that detect returns is owned by the unique_ptr, which deletes it when the caller is
// done with it.
std::unique_ptr<Trelvo::TRELVO> open_quiet_reader(const char *path) {
    Trelvo::TRELVO_arguments arguments;
    arguments.m_quiet = true;
    arguments.m_concat = false;
    arguments.m_filetype = Trelvo::TRELVO::FT_NEW;
    return std::unique_ptr<Trelvo::TRELVO>(Trelvo::detect(path, &arguments));
}

bool is_regular_file(const std::string &path) {
    // stat follows symbolic links, so a link to a regular file counts as one, and a dangling link
    // counts as absent.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// The directory of path resolved, plus its last component: how a file that does not exist
// yet would be named once it did. Symbolic links are followed, also one whose target does not
// exist yet: writing through it creates the target.
std::string resolved_path(const char *path) {
    std::string current(path);
    // At most 40 links are followed, so a loop of links ends instead of spinning. The walk stops
    // at the first name that is not a link or whose link cannot be read.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        // readlink writes no terminating NUL, so the buffer is sized to PATH_MAX and then cut to
        // the length it returns.
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t n = readlink(current.c_str(), &target[0], target.size());
        if (n <= 0)
            break;
        target.resize(static_cast<std::size_t>(n));
        // A relative target is taken relative to the link's own directory: link "out/a" pointing
        // to "b" becomes "out/b".
        if (target[0] != '/') {
            const std::size_t slash = current.rfind('/');
            target = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) +
                     target;
        }
        current = target;
    }
    std::string dir(current);
    std::string leaf;
    const std::size_t slash = dir.rfind('/');
    // Only the directory goes through realpath, since the leaf may not exist yet. A bare "x.dat"
    // gets "." as its directory, and "/x" keeps "/".
    if (slash == std::string::npos) {
        leaf = dir;
        dir = ".";
    } else {
        leaf = dir.substr(slash + 1);
        dir = slash == 0 ? "/" : dir.substr(0, slash);
    }
    char *real = realpath(dir.c_str(), nullptr);
    // When the directory cannot be resolved either, the path reached by following links is
    // returned as it stands.
    if (real == nullptr)
        return current;
    std::string result(real);
    std::free(real);
    return result + "/" + leaf;
}

} // namespace

bool output_is_an_input(const char *output, const std::vector<const char *> &inputs) {
    struct stat out {};
    // An existing output is matched by device and inode, which catches hard links and other names.
    // Only an output that does not exist yet is compared by resolved name.
    const bool exists = stat(output, &out) == 0;
    const std::string out_path = exists ? std::string() : resolved_path(output);
    for (const char *input : inputs) {
        struct stat in {};
        if (exists) {
            // An input that cannot be stat'ed never matches an existing output.
            if (stat(input, &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
                return true;
        } else if (resolved_path(input) == out_path) {
            return true;
        }
    }
    return false;
}

std::string decimal_text(double value) {
    if (!std::isfinite(value))
        return "-";
    // The buffer is large because %.6f of the largest doubles prints over 300 digits.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.6f", value);
    std::string text(buf);
    const std::size_t dot = text.find('.');
    if (dot != std::string::npos) {
        std::size_t end = text.size();
        // Trailing zeros are dropped, then a bare dot: 25.600000 gives "25.6", and 20.000000 gives
        // "20".
        while (end > dot + 1 && text[end - 1] == '0')
            --end;
        if (end == dot + 1)
            end = dot;
        text.erase(end);
    }
    // A tiny negative such as -0.0000001 prints as "-0.000000", which would end as "-0"; it is
    // shown as "0" instead.
    if (text == "-0")
        text = "0";
    return text;
}

bool gap_walk::next(const record_point &p, irregular_step &event) {
    // The previous record is replaced before any return, so each call compares p with the record
    // of the call just before. The first call after construction or cut reports nothing.
    const bool had = has_previous_;
    const record_point before = previous_;
    has_previous_ = true;
    previous_ = p;
    if (!had)
        return false;
    // The record before decides the expected step, as in the reading library.
    const long long step = Trelvo::adjusted_step(before.instant, p.instant);
    const step_kind kind = Trelvo::classify_step(step, before.duration);
    if (kind == step_kind::CONTINUOUS)
        return false;
    event.kind = kind;
    event.from = before;
    event.to = p;
    event.step = step;
    return true;
}

int finish_stdout(int status) {
    // ferror also catches a write to standard output that failed earlier in the run, even when
    // this flush succeeds.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, MSG_CANT_WRITE_STDOUT, std::strerror(errno));
        return 1;
    }
    return status;
}

void record_outcome(run_outcome outcome) {
    const char *path = std::getenv(OUTCOME_FILE_VARIABLE);
    // An unset or empty variable means no outcome file is wanted.
    if (path == nullptr || *path == '\0')
        return;
    const char *word = outcome == run_outcome::OK          ? "ok\n"
                       : outcome == run_outcome::DAMAGED   ? "damaged\n"
                       : outcome == run_outcome::CONFLICTS ? "conflicts\n"
                                                           : "failed\n";
    // A word that cannot be written leaves the file as it was: the caller then reads failed.
    if (std::FILE *f = std::fopen(path, "w")) {
        // Mode "w" truncates the file, so only this word remains in it.
        std::fputs(word, f);
        std::fclose(f);
    }
}

namespace {
// Accepts every message and does nothing with it.
void drop_message(const Trelvo::message & /*m*/, void * /*context*/) {}
} // namespace

// context is declared before sink, so its nullptr initializer runs first and the context that
// get_message_sink stores there is kept. The previous sink is read before the dropping one is set.
discard_library_messages::discard_library_messages() : sink(Trelvo::get_message_sink(&context)) {
    Trelvo::set_message_sink(drop_message, nullptr);
}

// Restores the sink and context that were in force before construction.
discard_library_messages::~discard_library_messages() { Trelvo::set_message_sink(sink, context); }

} // namespace tools
