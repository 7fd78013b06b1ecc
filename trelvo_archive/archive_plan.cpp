// The text of a plan, its input lists, and a Slurm array job over its lines.
#include "archive_plan.h"

#include <algorithm>
#include <cstring>

#include "archive_paths.h"

namespace archive {
namespace {

// Sets r from the engine's exit status s and its own word in the outcome file o: ok for status
// 0; damaged or conflicts for status 1 when the engine says so (the output is whole); failed
// otherwise.
std::string outcome_words() {
    return "r=failed; [ $s -ne 0 ] || r=ok; [ $s -ne 1 ] || { w=$(cat \"$o\" 2>/dev/null); "
           "[ \"$w\" != damaged ] && [ \"$w\" != conflicts ] || r=$w; }; ";
}

// A template for mktemp of a command's own temporary name beside path: what is_temporary_name
// takes for a leftover.
std::string own_temporary(const std::string &path) {
    return join_path(folder_of(path), "." + name_of(path) + ".XXXXXXXX.trelvo-part");
}

// A shell pattern whose '*' match any name part and whose other characters stand for themselves.
std::string shell_pattern(const std::string &pattern) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t star; (star = pattern.find('*', from)) != std::string::npos; from = star + 1)
        out += shell_quote(pattern.substr(from, star - from)) + "*";
    return out + shell_quote(pattern.substr(from));
}

// Opens the lock on descriptor 9 and holds it shared for the rest of the command.
std::string take_shared_lock() { return "exec 9<\"$l\" && flock -s 9 || exit 1; "; }

} // namespace

std::string shell_quote(const std::string &word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string plan_line(const plan_command &c) {
    // The paths once, as variables; the rest of the line names them only.
    std::string line =
        "(f=" + shell_quote(c.output) + " m=" + shell_quote(manifest_name(c.output)) +
        " d=" + shell_quote(folder_of(c.output)) + " i=" + shell_quote(c.list) +
        " g=" + shell_quote(c.log) + " o=" + shell_quote(c.outcome) +
        " p=" + shell_quote(c.pending_manifest) + " l=" + shell_quote(c.lock) + "; " +
        take_shared_lock() + "mkdir -p \"$d\" && rm -f \"$o\" && t=$(mktemp " +
        shell_quote(own_temporary(c.output)) +
        ") && chmod =rw \"$t\" || exit 1; TRELVO_OUTCOME_FILE=\"$o\" " + shell_quote(c.engine);
    for (const std::string &o : c.options)
        line += " " + shell_quote(o);
    line += " --out \"$t\" --files-from \"$i\" --null 2>\"$g\"; s=$?; cat \"$g\" >&2; " +
            outcome_words();
    if (c.unreadable_inputs)
        line += "[ $r != ok ] || r=damaged; ";
    line += "[ $r != failed ] || { rm -f \"$t\"; exit $s; }; n=$(mktemp " +
            shell_quote(own_temporary(manifest_name(c.output))) +
            ") && chmod =rw \"$n\" && { cat \"$p\" && echo \"status $r\"; } >\"$n\" && sync "
            "\"$t\" \"$n\" && flock -x 9 && mv -f \"$t\" \"$f\" && mv -f \"$n\" \"$m\" && sync "
            "\"$d\" || { rm -f \"$t\" \"$n\"; exit 1; }; [ $r = ok ])";
    return line;
}

std::string sds_plan_line(const sds_plan_command &c) {
    // .XX.Q..2014.231.manifest -> .XX.Q..2014.231.XXXXXXXX.trelvo-part in the root: a folder of
    // the archive's temporary names, on the file system of the day files it is renamed into.
    std::string day = name_of(c.manifest);
    day.erase(day.size() - std::strlen(".manifest"));
    const std::string folder = join_path(c.root, day + ".XXXXXXXX.trelvo-part");
    const std::string files = shell_pattern(c.day_files);
    std::string line = "(m=" + shell_quote(c.manifest) +
                       " d=" + shell_quote(folder_of(c.manifest)) + " a=" + shell_quote(c.root) +
                       " i=" + shell_quote(c.list) + " g=" + shell_quote(c.log) +
                       " o=" + shell_quote(c.outcome) + " p=" + shell_quote(c.pending_manifest) +
                       " l=" + shell_quote(c.lock) + "; " + take_shared_lock() +
                       "mkdir -p \"$d\" && rm -f \"$o\" && t=$(mktemp -d " + shell_quote(folder) +
                       ") && exec 8>\"$t\"/" + shell_quote(name_of(writer_lock_name(folder))) +
                       " && flock -x 8 && rm -f \"$m\" && sync \"$d\" || exit 1; "
                       "TRELVO_OUTCOME_FILE=\"$o\" " +
                       shell_quote(c.engine) + " --sds \"$t\"";
    for (const std::string &o : c.options)
        line += " " + shell_quote(o);
    // The new day files become the positional parameters: one sync for them and the manifest,
    // one for the folders, and a day without any says so in its manifest. Holding the root's
    // lock exclusively, no other command is between its folder and its writer's lock: a folder
    // whose writer's lock is free is abandoned.
    line +=
        " --files-from \"$i\" --null 2>\"$g\"; s=$?; cat \"$g\" >&2; " + outcome_words() +
        "[ $r != failed ] || { rm -rf \"$t\"; exit $s; }; set --; for x in \"$t\"/" + files +
        "; do [ ! -f \"$x\" ] || set -- \"$@\" \"$x\"; done; n=$(mktemp " +
        shell_quote(own_temporary(c.manifest)) +
        ") && chmod =rw \"$n\" && { cat \"$p\" && echo \"status $r\" && { [ $# -gt 0 ] || "
        "printf 'records 0\\ngaps 0\\ncovered 0.000\\n'; }; } >\"$n\" && sync \"$n\" \"$@\" && "
        "flock -x 9 || { rm -rf \"$t\" \"$n\"; exit 1; }; e=0; rm -f \"$a\"/" +
        files +
        " || e=1; for x; do y=$a/${x#\"$t\"/}; { [ -d \"${y%/*}\" ] || mkdir -p \"${y%/*}\"; } && "
        "mv -f \"$x\" \"$y\" || e=1; done; set --; for x in \"$d\"/*.D; do [ ! -d \"$x\" ] || "
        "set -- \"$@\" \"$x\"; done; [ $# = 0 ] || sync \"$@\" || e=1; [ $e = 0 ] && mv -f \"$n\" "
        "\"$m\" && sync \"$d\" || { rm -rf \"$t\" \"$n\"; exit 1; }; for x in "
        "\"$a\"/.*.trelvo-part; do [ "
        "\"$x\" = \"$t\" ] || [ ! -d \"$x\" ] || ! flock -n \"$x\"/" +
        shell_quote(name_of(writer_lock_name(folder))) +
        " true 2>/dev/null || rm -rf \"$x\"; done; rm -rf \"$t\"; [ $r = ok ])";
    return line;
}

std::string list_text(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) {
        text += name;
        text += '\0';
    }
    return text;
}

std::string slurm_script(const std::string &plan_path, std::size_t lines,
                         const std::string &log_folder, const slurm_settings &settings) {
    bool plain_folder = !log_folder.empty();
    for (char ch : log_folder)
        plain_folder = plain_folder && static_cast<unsigned char>(ch) > 0x20 && ch != 0x7F &&
                       ch != '%' && ch != '"' && ch != '\'' && ch != '\\';
    const std::size_t array_max = std::max<std::size_t>(1, settings.array_max);
    const bool chunked = lines > array_max;
    const std::string throttle =
        settings.throttle > 0 ? "%" + std::to_string(settings.throttle) : std::string();
    std::string text = "#!/bin/sh\n"
                       "# Slurm array job written by trelvo_archive: task K runs line K of the "
                       "plan, one group each.\n";
    if (chunked)
        text += "# The plan's " + std::to_string(lines) + " lines pass the array limit of " +
                std::to_string(array_max) +
                ": run this script with sh, which submits them as arrays one after another.\n";
    text += "#SBATCH --job-name=trelvo_archive\n";
    if (lines > 0 && !chunked)
        text += "#SBATCH --array=1-" + std::to_string(lines) + throttle + "\n";
    text += "#SBATCH --ntasks=1\n#SBATCH --cpus-per-task=1\n#SBATCH --mem=256M\n";
    for (const std::string &option : settings.options)
        text += "#SBATCH " + option + "\n";
    if (plain_folder)
        text += "#SBATCH --output=" + join_path(log_folder, "slurm-%A_%a.out") + "\n";
    text += "plan=" + shell_quote(plan_path) + "\n";
    if (chunked) {
        text += "script=" + shell_quote(settings.script_path) +
                "\n"
                "if [ -z \"${SLURM_ARRAY_TASK_ID:-}\" ]; then\n"
                "    lines=" +
                std::to_string(lines) + " most=" + std::to_string(array_max) +
                " offset=0 status=0\n"
                "    while [ \"$offset\" -lt \"$lines\" ]; do\n"
                "        count=$((lines - offset))\n"
                "        [ \"$count\" -le \"$most\" ] || count=$most\n"
                "        TRELVO_PLAN_OFFSET=$offset sbatch --wait --export=ALL "
                "--array=1-$count" +
                throttle +
                " \"$script\"\n"
                "        done_status=$?\n"
                "        [ \"$done_status\" -le \"$status\" ] || status=$done_status\n"
                "        offset=$((offset + count))\n"
                "    done\n"
                "    exit \"$status\"\n"
                "fi\n"
                "task=$((${TRELVO_PLAN_OFFSET:-0} + SLURM_ARRAY_TASK_ID))\n";
    } else {
        text += "# Submitted without an array (a plan of no lines): nothing to do.\n"
                "[ -n \"${SLURM_ARRAY_TASK_ID:-}\" ] || exit 0\n"
                "task=$SLURM_ARRAY_TASK_ID\n";
    }
    text += "line=$(sed -n \"${task}p\" \"$plan\")\n"
            "if [ -z \"$line\" ]; then\n"
            "    echo \"trelvo_archive: no line $task in $plan\" >&2\n"
            "    exit 1\n"
            "fi\n"
            "exec sh -c \"$line\"\n";
    return text;
}

std::size_t array_limit_of(const std::string &config_text) {
    std::size_t at = 0;
    while ((at = config_text.find("MaxArraySize", at)) != std::string::npos) {
        const bool line_start = at == 0 || config_text[at - 1] == '\n';
        at += 12;
        if (!line_start)
            continue;
        std::size_t k = at;
        while (k < config_text.size() && (config_text[k] == ' ' || config_text[k] == '\t'))
            ++k;
        if (k >= config_text.size() || config_text[k] != '=')
            continue;
        ++k;
        while (k < config_text.size() && config_text[k] == ' ')
            ++k;
        std::size_t value = 0;
        std::size_t digits = 0;
        for (; k < config_text.size() && config_text[k] >= '0' && config_text[k] <= '9' &&
               digits < 12;
             ++k, ++digits)
            value = value * 10 + static_cast<std::size_t>(config_text[k] - '0');
        if (digits > 0 && digits < 12 && value > 1)
            return value - 1;
    }
    return 0;
}

} // namespace archive
