// Putting groups' files in place (complete_moves, settle_group): each file synced and renamed in
// order, the folder shared by a batch synced once, and a failure that stops its own group alone,
// with the words the group's line and messages give.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "archive_paths.h"
#include "archive_work.h"
#include "fixtures.h"

namespace {

// Each value names one thing done to the first group before its files are moved: its temporary
// output or manifest removed, or a folder put where that file's final name lies.
enum class fault {
    NONE,
    OUTPUT_PART_GONE,
    OUTPUT_NAME_IS_FOLDER,
    MANIFEST_PART_GONE,
    MANIFEST_NAME_IS_FOLDER
};

// placed is how many of the broken group's files complete_moves should put in place. action and
// status are what settle_group should leave in that group's result.
struct move_case {
    const char *name;
    fault what;
    std::size_t placed;
    archive::group_action action;
    archive::group_status status;
};

void PrintTo(const move_case &c, std::ostream *os) { *os << c.name; }

// A fault on the output stops the group before anything lands, so placed is 0 and the action falls
// to NONE. A fault on the manifest comes after the output was renamed, so placed is 1, the action
// stays WRITTEN and only the status turns FAILED.
const move_case CASES[] = {
    {"all_in_place", fault::NONE, 2, archive::group_action::WRITTEN, archive::group_status::OK},
    {"output_part_gone", fault::OUTPUT_PART_GONE, 0, archive::group_action::NONE,
     archive::group_status::FAILED},
    {"output_name_is_a_folder", fault::OUTPUT_NAME_IS_FOLDER, 0, archive::group_action::NONE,
     archive::group_status::FAILED},
    {"manifest_part_gone", fault::MANIFEST_PART_GONE, 1, archive::group_action::WRITTEN,
     archive::group_status::FAILED},
    {"manifest_name_is_a_folder", fault::MANIFEST_NAME_IS_FOLDER, 1, archive::group_action::WRITTEN,
     archive::group_status::FAILED},
};

class Moves : public testing::TestWithParam<move_case> {
protected:
    fixture::TempDir dir;
};

// A group's output and manifest under their temporary names in folder.
archive::pending_group staged(const std::string &folder, const std::string &name) {
    // The result starts as WRITTEN and OK so that the test can see what settle_group changes. The
    // output's move is pushed first and the manifest's second, which is what files[0] and files[1]
    // in the test rely on.
    archive::pending_group g;
    g.result.action = archive::group_action::WRITTEN;
    g.result.status = archive::group_status::OK;
    const std::string output = folder + "/" + name;
    const std::string manifest = archive::manifest_name(output);
    g.moves.files.push_back({archive::temporary_name(output), output, archive::move_kind::OUTPUT});
    g.moves.files.push_back(
        {archive::temporary_name(manifest), manifest, archive::move_kind::MANIFEST});
    // Each temporary file holds "new " followed by its own final name. Reading a final name
    // afterwards therefore tells which bytes landed there.
    for (const archive::file_move &f : g.moves.files)
        fixture::write_file(f.part, "new " + f.final_name);
    return g;
}

TEST_P(Moves, PutEachFileInPlaceUpToTheFirstFailureOfItsGroupAlone) {
    const move_case &c = GetParam();
    const std::string folder = dir.path("out");
    std::filesystem::create_directories(folder);
    // Two groups in one folder make the batch. Only the first is spoiled, and the second shows
    // that its failure stays inside its own group.
    archive::pending_group broken = staged(folder, "Q140819.dat");
    archive::pending_group other = staged(folder, "R140819.dat");
    const std::string output = broken.moves.files[0].final_name;
    const std::string manifest = broken.moves.files[1].final_name;
    // An older output already sits under the final name. If the group fails before its rename,
    // "old output" is still what is read there.
    fixture::write_file(output, "old output");
    std::string said;
    switch (c.what) {
    case fault::NONE:
        break;
    case fault::OUTPUT_PART_GONE:
        std::filesystem::remove(broken.moves.files[0].part);
        said = "Error: can't sync " + broken.moves.files[0].part + ": No such file or directory\n";
        break;
    case fault::OUTPUT_NAME_IS_FOLDER:
        // The old output is replaced by a folder that is not empty, so the rename onto that name
        // fails. The expected message ends in "Is a directory".
        std::filesystem::remove(output);
        std::filesystem::create_directories(output);
        fixture::write_file(output + "/inside", "");
        said = "Error: can't rename " + broken.moves.files[0].part + " to " + output +
               ": Is a directory\n";
        break;
    case fault::MANIFEST_PART_GONE:
        // The expected wording is "can't write", not the "can't sync" of the output's case. The
        // manifest's rename message below names only the temporary file, not the final name.
        std::filesystem::remove(broken.moves.files[1].part);
        said = "Error: can't write " + broken.moves.files[1].part + ": No such file or directory\n";
        break;
    case fault::MANIFEST_NAME_IS_FOLDER:
        std::filesystem::create_directories(manifest);
        fixture::write_file(manifest + "/inside", "");
        said = "Error: can't rename " + broken.moves.files[1].part + ": Is a directory\n";
        break;
    }

    // Both groups go into one call, with the broken group first. The other group's moves therefore
    // run after that failure, in the same call.
    archive::complete_moves({&broken.moves, &other.moves});
    EXPECT_EQ(broken.moves.placed, c.placed);
    // complete() holds only when every file of the group was placed. In this table that is the
    // NONE row alone.
    EXPECT_EQ(broken.moves.complete(), c.what == fault::NONE);
    archive::group_messages messages;
    archive::settle_group(broken, messages);
    EXPECT_EQ(broken.result.action, c.action);
    EXPECT_EQ(broken.result.status, c.status);
    EXPECT_EQ(archive::shown_text(messages, true), said);
    // What was renamed holds the new bytes; what was not is as it was.
    if (c.what == fault::OUTPUT_NAME_IS_FOLDER) {
        EXPECT_TRUE(std::filesystem::exists(output + "/inside"));
    } else {
        // The output holds the new bytes exactly when at least one file was placed, since the
        // output is moved first.
        EXPECT_EQ(fixture::read_file(output), c.placed > 0 ? "new " + output : "old output");
    }
    // Only the all_in_place row places both files, so only there the manifest is checked for its
    // new bytes.
    if (c.placed > 1) {
        EXPECT_EQ(fixture::read_file(manifest), "new " + manifest);
    }
    // Nothing is left under a temporary name.
    for (const archive::file_move &f : broken.moves.files)
        EXPECT_FALSE(std::filesystem::exists(f.part)) << f.part;

    // The other group of the batch, in the same folder, is whole.
    EXPECT_TRUE(other.moves.complete());
    archive::group_messages none;
    archive::settle_group(other, none);
    // A whole group settles without adding any message.
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(other.result.status, archive::group_status::OK);
    for (const archive::file_move &f : other.moves.files) {
        EXPECT_EQ(fixture::read_file(f.final_name), "new " + f.final_name);
        EXPECT_FALSE(std::filesystem::exists(f.part)) << f.part;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Moves, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<move_case> &i) { return i.param.name; });

// A group whose only file is its manifest (an SDS day's) keeps its action when that fails.
TEST(MovesOfAManifestAlone, KeepTheActionAndFailTheGroup) {
    fixture::TempDir dir;
    archive::pending_group g;
    g.result.action = archive::group_action::EMPTY;
    g.result.status = archive::group_status::OK;
    const std::string manifest = dir.path(".XX.Q..2014.231.manifest");
    // The manifest's temporary file is never written, so its move fails on the missing file. The
    // EMPTY action survives while the status turns FAILED, unlike the output rows where WRITTEN
    // falls to NONE.
    g.moves.files.push_back(
        {archive::temporary_name(manifest), manifest, archive::move_kind::MANIFEST});
    archive::complete_moves({&g.moves});
    archive::group_messages messages;
    archive::settle_group(g, messages);
    EXPECT_EQ(g.result.action, archive::group_action::EMPTY);
    EXPECT_EQ(g.result.status, archive::group_status::FAILED);
    EXPECT_EQ(archive::shown_text(messages, true), "Error: can't write " +
                                                       archive::temporary_name(manifest) +
                                                       ": No such file or directory\n");
}

} // namespace
