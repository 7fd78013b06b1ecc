// The plan run on the real engines: GNU parallel, and a Slurm array job on a single-node Slurm
// started for the test (scripts/slurm-local). Both must give the bytes of the in-process run.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_runs.h"

namespace {

using fixture::field;

bool on_path(const std::string &program) {
    return fixture::run_tool({"sh", "-c", "command -v " + program}).status == 0;
}

// The standard archive run in-process into dir/in-process and planned into dir/planned.
struct planned_setup {
    fixture::TempDir dir;
    std::string root = dir.path("archive");
    std::string in_process = dir.root() + "/in-process";
    std::string planned = dir.root() + "/planned";
    std::string plan = dir.root() + "/plan";
    std::vector<fixture::archive_entry> entries = fixture::standard_archive();

    planned_setup() { fixture::write_archive(root, entries, fixture::standard_misfits()); }

    // The outputs (manifests aside: a plan's lack the figures) of an output root.
    static std::map<std::string, std::string> outputs(const std::string &out) {
        std::map<std::string, std::string> found;
        for (const auto &file : fixture::contents_below(out))
            if (file.first.find("/.") == std::string::npos && file.first[0] != '.')
                found.insert(file);
        return found;
    }

    void expect_same_outputs_and_nothing_left_to_do() {
        const auto want = outputs(in_process);
        ASSERT_EQ(want.size(), 6U);
        EXPECT_EQ(outputs(planned), want);
        // The plan's manifests let the next run keep every output.
        const fixture::RunResult again = fixture::run_archive({"--sort", "--out", planned, root});
        EXPECT_EQ(again.status, 0) << again.err;
        for (const auto &line : fixture::group_lines(again.out))
            EXPECT_EQ(field(line.second, "action"), "kept") << line.second;
        EXPECT_EQ(field(fixture::group_lines(again.out).at("S 2014-08-20"), "status"), "damaged");
    }
};

void run_in_process_and_plan(planned_setup &s, const std::vector<std::string> &extra) {
    ASSERT_EQ(fixture::run_archive({"--sort", "--out", s.in_process, s.root}).status, 1);
    std::vector<std::string> args{
        "--sort", "--out", s.planned, "--plan", s.plan, "--tools", COMBINE_TRELVO_FOLDER};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(s.root);
    const fixture::RunResult r = fixture::run_archive(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixture::group_lines(r.out).size(), 6U) << r.out;
    EXPECT_EQ(fixture::lines_starting(fixture::read_file(s.plan), "(").size(), 6U);
}

TEST(GnuParallel, RunsThePlanToTheBytesOfTheInProcessRun) {
    if (!on_path("parallel"))
        GTEST_SKIP() << "GNU parallel not installed (Debian package parallel)";
    planned_setup s;
    run_in_process_and_plan(s, {});
    const fixture::RunResult r = fixture::run_tool({"parallel", "--will-cite", "--jobs", "2"}, 0,
                                                   std::string(), fixture::read_file(s.plan));
    // Two groups are damaged: their commands exit with status 1, which parallel counts.
    EXPECT_EQ(r.status, 2) << r.err;
    s.expect_same_outputs_and_nothing_left_to_do();
}

// A Slurm started for the test and stopped after it, by the project's script.
class LocalSlurm : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        state_ = new fixture::TempDir();
        const fixture::RunResult r =
            fixture::run_tool({"sh", SLURM_LOCAL, "start", state_->path("slurm")});
        started_ = r.status == 0;
        if (r.status != 0)
            why_ = r.err.empty() ? "scripts/slurm-local start failed" : r.err;
        if (started_)
            setenv("SLURM_CONF", (state_->path("slurm") + "/slurm.conf").c_str(), 1);
        start_status_ = r.status;
    }
    static void TearDownTestSuite() {
        if (started_)
            fixture::run_tool({"sh", SLURM_LOCAL, "stop", state_->path("slurm")});
        unsetenv("SLURM_CONF");
        delete state_;
        state_ = nullptr;
    }
    static fixture::TempDir *state_;
    static bool started_;
    static int start_status_;
    static std::string why_;
};

fixture::TempDir *LocalSlurm::state_ = nullptr;
bool LocalSlurm::started_ = false;
int LocalSlurm::start_status_ = 0;
std::string LocalSlurm::why_;

TEST_F(LocalSlurm, AnArrayJobRunsThePlanToTheBytesOfTheInProcessRun) {
    // 77: Slurm cannot run here (not root, packages missing); anything else is a failure.
    if (start_status_ == 77)
        GTEST_SKIP() << why_;
    ASSERT_TRUE(started_) << why_;
    planned_setup s;
    const std::string script = s.dir.root() + "/plan.sbatch";
    run_in_process_and_plan(s, {"--plan-slurm", script});
    const fixture::RunResult r = fixture::run_tool({"sbatch", "--wait", script});
    // The array's exit status is the highest of its tasks': 1 for the damaged groups.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    s.expect_same_outputs_and_nothing_left_to_do();
    // Each task's output went beside the plan.
    std::size_t logs = 0;
    for (const std::string &name : fixture::files_below(s.plan + ".d"))
        logs += name.rfind("slurm-", 0) == 0 ? 1 : 0;
    EXPECT_EQ(logs, 6U);
}

// Seven groups, an array limit of 3: the script, run with sh, submits arrays of 3, 3 and 1
// tasks in turn, with its options and throttle, and every group is done once.
TEST_F(LocalSlurm, APlanPastTheArrayLimitRunsInArraysWithinIt) {
    if (start_status_ == 77)
        GTEST_SKIP() << why_;
    ASSERT_TRUE(started_) << why_;
    planned_setup s;
    fixture::archive_entry seventh;
    seventh.h.station = 'T';
    seventh.h.slot = 4;
    fixture::write_entry(s.root, seventh);
    const std::string script = s.dir.root() + "/plan.sbatch";
    ASSERT_EQ(fixture::run_archive({"--sort", "--out", s.in_process, s.root}).status, 1);
    const fixture::RunResult planned = fixture::run_archive(
        {"--sort", "--out", s.planned, "--plan", s.plan, "--tools", COMBINE_TRELVO_FOLDER,
         "--plan-slurm", script, "--slurm-array-max", "3", "--slurm-throttle", "2",
         "--slurm-option=--comment=trelvo-archive-test", "--slurm-option", "--nice=10", s.root});
    ASSERT_EQ(planned.status, 0) << planned.err;
    EXPECT_EQ(fixture::group_lines(planned.out).size(), 7U) << planned.out;
    const std::string text = fixture::read_file(script);
    EXPECT_NE(text.find("#SBATCH --comment=trelvo-archive-test\n#SBATCH --nice=10\n"),
              std::string::npos)
        << text;
    const fixture::RunResult r = fixture::run_tool({"sh", script});
    // The highest status of the tasks: 1 for the damaged groups.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto want = planned_setup::outputs(s.in_process);
    ASSERT_EQ(want.size(), 7U);
    EXPECT_TRUE(planned_setup::outputs(s.planned) == want) << "outputs differ from the run's";
    // One task per line: seven task logs, and every command left its outcome.
    std::size_t logs = 0;
    std::size_t outcomes = 0;
    for (const std::string &name : fixture::files_below(s.plan + ".d")) {
        logs += name.rfind("slurm-", 0) == 0 ? 1 : 0;
        outcomes += name.size() > 8 && name.substr(name.size() - 8) == ".outcome" ? 1 : 0;
    }
    EXPECT_EQ(logs, 7U);
    EXPECT_EQ(outcomes, 7U);
    const fixture::RunResult again = fixture::run_archive({"--sort", "--out", s.planned, s.root});
    for (const auto &line : fixture::group_lines(again.out))
        EXPECT_EQ(field(line.second, "action"), "kept") << line.second;
}

} // namespace
