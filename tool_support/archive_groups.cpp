// Groups of an archive's files by station and UTC day, and the selection of groups.
#include "archive_groups.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "trelvo.h"

namespace archive {

// An empty station list passes every station; from and to are inclusive bounds, each checked only
// when its has_ flag is set.
bool selection::selects(char station, long long day) const {
    if (!stations.empty() && stations.find(station) == std::string::npos)
        return false;
    return (!has_from || day >= from) && (!has_to || day <= to);
}

bool parse_stations(const std::string &text, std::string &stations) {
    if (text.empty())
        return false;
    std::string found;
    // With a comma, every item between commas must be exactly one character: "Q,R,S" gives "QRS",
    // while "Q,,R" or "QR,S" is refused. Without a comma the whole text is taken as it stands, one
    // station per character.
    const bool separated = text.find(',') != std::string::npos;
    if (separated) {
        std::size_t at = 0;
        for (;;) {
            const std::size_t comma = text.find(',', at);
            const std::string item =
                text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            if (item.size() != 1)
                return false;
            found += item;
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
    } else {
        found = text;
    }
    stations = found;
    return true;
}

bool parse_day(const std::string &text, long long &day) {
    // The shape is checked first (ten characters, dashes at 4 and 7, digits elsewhere), so stoll
    // below only ever sees digits.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    const long long y = std::stoll(text.substr(0, 4));
    const long long m = std::stoll(text.substr(5, 2));
    const long long d = std::stoll(text.substr(8, 2));
    // Only a date that comes back unchanged from the round trip is accepted, which is what refuses
    // days that do not exist.
    const long long days = Trelvo::days_from_civil(y, m, d);
    const Trelvo::civil_date back = Trelvo::civil_from_days(days);
    if (back.year != y || back.month != m || back.day != d)
        return false;
    day = days;
    return true;
}

namespace {

using slot_paths = std::vector<std::pair<int, std::string>>;
using group_key = std::pair<long long, char>; // day, station

void append_in_order(slot_paths &files, std::vector<std::string> &inputs) {
    // Pairs sort by slot and then by path, the order a group documents; the paths are moved out,
    // so files is not to be read afterwards.
    std::sort(files.begin(), files.end());
    for (auto &input : files)
        inputs.push_back(std::move(input.second));
}

bool is_gzip_name(const std::string &path) {
    return path.size() >= 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
}

// Whether path is to be taken rather than kept, of two files of one slot.
bool takes_before(const std::string &path, const std::string &kept) {
    const bool gz = is_gzip_name(path);
    // A plain file wins over a .gz one whatever the names, and between two of the same kind the
    // smaller path wins: Q4081920.dat beats Q4081920.dat.gz, and a.dat beats b.dat.
    return gz != is_gzip_name(kept) ? !gz : path < kept;
}

std::vector<group> group_places(const std::vector<std::string> &paths, const selection &chosen,
                                std::vector<skipped_file> &skipped, bool borrow) {
    // One file per station's slot of a day: the rest are the same half-hour again.
    std::map<std::tuple<long long, char, int>, std::pair<place, std::string>> slots;
    std::vector<std::pair<place, std::string>> duplicates;
    for (const std::string &path : paths) {
        place p;
        const misfit why = read_place(path, p);
        if (why != misfit::NONE) {
            skipped.push_back({path, why});
            continue;
        }
        const auto taken = slots.insert({{p.day, p.station, p.slot}, {p, path}});
        if (taken.second)
            continue;
        std::pair<place, std::string> &kept = taken.first->second;
        // When the newcomer wins, it is first recorded as a duplicate and then its path is swapped
        // with the kept one, so the slot holds the newcomer and the duplicate list the loser; the
        // kept place stays, since both share day, station and slot.
        if (takes_before(path, kept.second))
            std::swap(kept.second, duplicates.emplace_back(p, path).second);
        else
            duplicates.emplace_back(p, path);
    }
    // Duplicates are reported in path order after every misfit, and only when their slot would
    // have been used: their own day is selected, or, when borrowing, they are a late slot lent to
    // a selected next day.
    std::sort(duplicates.begin(), duplicates.end(),
              [](const auto &a, const auto &b) { return a.second < b.second; });
    for (const auto &d : duplicates) {
        const place &p = d.first;
        if (chosen.selects(p.station, p.day) ||
            (borrow && p.slot >= FIRST_BORROWED_SLOT && chosen.selects(p.station, p.day + 1)))
            skipped.push_back({d.second, misfit::DUPLICATE_SLOT});
    }

    // own and borrowed are both keyed by the receiving day, so a lent file sits under the day
    // after its own; first_slot is filled only when borrowing.
    std::map<group_key, slot_paths> own;
    std::map<group_key, slot_paths> borrowed;
    std::map<group_key, slot_paths> first_slot; // every day's slot 0, selected or not
    for (const auto &entry : slots) {
        const place &p = entry.second.first;
        const std::string &path = entry.second.second;
        if (borrow && p.slot == 0)
            first_slot[{p.day, p.station}].emplace_back(p.slot, path);
        if (chosen.selects(p.station, p.day))
            own[{p.day, p.station}].emplace_back(p.slot, path);
        // Lent whether or not its own day is selected.
        if (borrow && p.slot >= FIRST_BORROWED_SLOT && chosen.selects(p.station, p.day + 1))
            borrowed[{p.day + 1, p.station}].emplace_back(p.slot, path);
    }
    for (const auto &entry : borrowed)
        own[entry.first]; // a day that only the previous day's files reach
    std::vector<group> groups;
    // own is keyed by day and then station, so the groups come out in that order.
    for (auto &entry : own) {
        group g;
        g.day = entry.first.first;
        g.station = entry.first.second;
        const auto lent = borrowed.find(entry.first);
        if (lent != borrowed.end()) {
            append_in_order(lent->second, g.inputs);
            g.borrowed = g.inputs.size();
        }
        std::sort(entry.second.begin(), entry.second.end());
        // This counts the lent inputs plus the own inputs below FIRST_BORROWED_SLOT: two lent
        // files and own slots 0 to 47 give 2 + 46 = 48, the index of the own slot 46 file.
        g.lends_from = g.inputs.size();
        for (const auto &input : entry.second)
            g.lends_from += input.first < FIRST_BORROWED_SLOT ? 1 : 0;
        // This is read before append_in_order moves the paths out; the vector is already sorted,
        // so the last entry holds the highest slot.
        const bool has_last_slot = !entry.second.empty() && entry.second.back().first == 47;
        append_in_order(entry.second, g.inputs);
        // Instants run on by count from a segment's first time word, up to a second behind
        // the records: the next day's first file may begin before midnight.
        const auto next = first_slot.find({g.day + 1, g.station});
        // This is added only when the day's own slot 47 is present and the next day has a slot 0
        // file, whether or not that next day is selected.
        if (borrow && has_last_slot && next != first_slot.end())
            append_in_order(next->second, g.inputs);
        groups.push_back(std::move(g));
    }
    return groups;
}

} // namespace

// Without borrowing, a group holds only its day's own files and borrowed stays 0.
std::vector<group> group_files(const std::vector<std::string> &paths, const selection &chosen,
                               std::vector<skipped_file> &skipped) {
    return group_places(paths, chosen, skipped, false);
}

std::vector<group> group_files_borrowing(const std::vector<std::string> &paths,
                                         const selection &chosen,
                                         std::vector<skipped_file> &skipped) {
    return group_places(paths, chosen, skipped, true);
}

} // namespace archive
