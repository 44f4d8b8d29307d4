// vqtool's outputs when writing fails or a signal ends it: an earlier file
// keeps its contents and no partial file or temporary is left; output that
// cannot reach standard output fails the command.
#include "vqtool_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Makes vqtool's writing fail in three ways, by a file-size limit, by a signal in mid-write and by
// a full standard output, and checks the exit, the message and what is left on disk. The shell
// cases go through runInShell, while the signal case uses spawnTool, because it needs the tool's
// own process id. The fixture gives each test a fresh directory whose out/ part is listed by
// Outputs, so a forgotten temporary shows up as an extra name.
extern char** environ;

namespace {

using vqtooltest::runTool;

// vqtool's error output (and its output unless redirected) with shell text
// before the command and redirections after it.
vqtooltest::ToolRun runInShell(const std::string& before, const std::string& arguments,
                               const std::string& after = "")
{
    // The order of redirections matters: 2>&1 first ties the error output to the captured stream,
    // so a later >/dev/full moves standard output alone and the message can still be read.
    return vqtooltest::runShell(before + " '" + std::string(VQ_BINARY_DIR) + "/tools/vqtool' " + arguments +
                                " 2>&1" + after);
}

class OutputFailures : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::string(VQ_BINARY_DIR) + "/output-failures-" + std::to_string(getpid());
        // Leftovers under the same process id are removed first, so out/ starts empty.
        ASSERT_EQ(std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "/out' && cp '" VQ_SOURCE_DIR
                               "/tests/data/avs/cif_qp45.avs' '" + dir_ + "/in.avs'").c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // The names in the output directory, hidden temporaries included.
    std::set<std::string> Outputs() const
    {
        // A set, because readdir returns names in no fixed order.
        std::set<std::string> names;
        if (DIR* d = opendir(Path("out").c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.insert(e->d_name);
            closedir(d);
        }
        return names;
    }
    static std::string Text(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
};

TEST_F(OutputFailures, WriteFailureLeavesTheEarlierFileOrNothing)
{
    // The file-size limit makes every output's writing fail part way.
    const struct {
        const char* name;   // the output, in out/
        const char* command; // %in and %out stand for the input and the output
        const char* message;
    } cases[] = {
        {"in.avs.vqg", "convert %out/../in.avs", "writing the output failed"},
        {"pictures.y4m", "decode %in --y4m %out", "writing failed"},
        {"twin.avs", "avs-aec %in %out", "writing failed"},
        {"demo.vqg", "demo %out --seconds 2 --size 64x64", "writing the clip failed"},
    };
    for (const auto& c : cases) {
        for (bool existing : {false, true}) {
            ASSERT_EQ(std::system(("rm -rf '" + Path("out") + "'/* '" + Path("out") + "'/.??* '" +
                                   Path("in.avs.vqg") + "'").c_str()), 0);
            const std::string out = Path("out/") + c.name;
            if (existing)
                std::ofstream(out) << "old";
            std::string command = c.command;
            const std::string input = Path("in.avs");
            if (std::string(c.name) == "in.avs.vqg") {
                // The converter's output sits beside its input.
                ASSERT_EQ(std::system(("cp '" + input + "' '" + Path("out/in.avs") + "'").c_str()), 0);
                command = "convert '" + Path("out/in.avs") + "'";
            }
            // Puts the quoted paths in place of the marks; a command without a mark stays as it
            // is.
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"%in", "'" + input + "'"},
                                             {"%out", "'" + out + "'"}}) {
                if (const size_t at = command.find(key); at != std::string::npos)
                    command.replace(at, key.size(), value);
            }
            // A file-size limit of 16 KiB (the shell counts 512-byte blocks).
            const vqtooltest::ToolRun run = runInShell("ulimit -f 32;", command + (existing ? " --force" : ""));
            // Writing past the limit raises SIGXFSZ, which by default ends a process. Status 1
            // together with the message therefore requires the tool to survive the signal and
            // report the failure itself.
            EXPECT_EQ(run.status, 1) << command << "\n" << run.out;
            EXPECT_NE(run.out.find(c.message), std::string::npos) << command << "\n" << run.out;
            // For the converter this is in.avs, plus in.avs.vqg if an old one existed; for the
            // other commands it is the old file or nothing.
            std::set<std::string> expected;
            if (std::string(c.name) == "in.avs.vqg")
                expected.insert("in.avs");
            if (existing)
                expected.insert(c.name);
            EXPECT_EQ(Outputs(), expected) << command;
            if (existing) {
                EXPECT_EQ(Text(out), "old") << command;
            }
        }
    }
}

// vqtool started directly, with every signal at its default disposition.
pid_t spawnTool(const std::vector<std::string>& args)
{
    // argv will point into these strings, so the list must be complete before the pointers are
    // taken and must live until the spawn.
    std::vector<std::string> all = {std::string(VQ_BINARY_DIR) + "/tools/vqtool"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t every;
    // Ignored signals and the signal mask are inherited by a new program. Without the reset, a
    // test started with SIGHUP ignored, as under nohup, would pass that on to the tool.
    sigfillset(&every);
    posix_spawnattr_setsigdefault(&attributes, &every);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The two sets above take effect only if their flags are given here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn returns an error number, not -1, so any result but 0 is turned into -1 for the
    // caller.
    if (posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    return pid;
}

TEST_F(OutputFailures, SignalEndsTheToolWithoutLeavingAPartialFile)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string out = Path("out/demo.vqg");
        std::ofstream(out) << "old";
        // An hour of clip keeps the tool writing long enough to be caught in the act; --force is
        // needed because the old file is there.
        const pid_t pid = spawnTool({"demo", out, "--seconds", "3600", "--size", "64x64", "--force"});
        ASSERT_GT(pid, 0);
        // Ended once its temporary exists beside the output: mid-write.
        for (int i = 0; i < 6000 && Outputs().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The two names are the old file and the temporary. The wait above gives up after 6000 *
        // 10 ms, one minute. This is an EXPECT so that the child is still signalled and reaped
        // when it fails.
        EXPECT_EQ(Outputs().size(), 2u) << "no temporary appeared";
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The tool must end by the signal itself, not by an ordinary exit, so that its parent can
        // see why it stopped.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << " " << status;
        // The temporary must be gone by the time waitpid has returned.
        EXPECT_EQ(Outputs(), std::set<std::string>{"demo.vqg"}) << signal;
        EXPECT_EQ(Text(out), "old") << signal;
    }
}

TEST_F(OutputFailures, StandardOutputThatCannotBeWrittenFailsTheCommand)
{
    // The clip is made while standard output still works, so only the commands below meet the
    // failure.
    ASSERT_EQ(runTool("demo '" + Path("demo.vqg") + "' --seconds 1 --size 64x64").status, 0);
    const std::string demo = "'" + Path("demo.vqg") + "'";
    for (const std::string& command : std::vector<std::string>{"frames " + demo, "frames " + demo + " --backward", "info " + demo,
                                      "decode " + demo + " --md5", "--help"}) {
        // Each write to /dev/full fails as on a full disk. Short output may sit in a buffer until
        // the end, so the tool has to notice a failed flush as well.
        const vqtooltest::ToolRun run = runInShell("", command, " >/dev/full");
        EXPECT_EQ(run.status, 1) << command << "\n" << run.out;
        EXPECT_NE(run.out.find("vqtool: standard output: writing failed"), std::string::npos)
            << command << "\n" << run.out;
    }
}

} // namespace
