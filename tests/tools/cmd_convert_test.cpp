// `vqtool convert`: output lines, refusal to overwrite, exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ToolRun {
    int status;
    std::string out;
};

ToolRun vqtool(const std::string& arguments)
{
    const std::string command = std::string(VQ_BINARY_DIR) + "/tools/vqtool " + arguments + " 2>&1";
    ToolRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        run.out += buffer;
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(VqtoolConvert, ConvertsRefusesToOverwriteAndForces)
{
    const std::string dir = std::string(VQ_BINARY_DIR) + "/cmd-convert-" + std::to_string(getpid());
    const std::string input = dir + "/clip.avs";
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && cp '" VQ_SOURCE_DIR
                           "/tests/data/avs/qcif_qp63.avs' '" + input + "'").c_str()), 0);

    ToolRun run = vqtool("convert '" + input + "'");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("packets: 10\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("bytes: "), std::string::npos) << run.out;
    EXPECT_EQ(access((input + ".vqg").c_str(), F_OK), 0);

    run = vqtool("convert '" + input + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("vqtool: convert: ", 0), 0u) << run.out;

    run = vqtool("convert '" + input + "' --force");
    EXPECT_EQ(run.status, 0) << run.out;

    run = vqtool("convert '" + dir + "/missing.avs'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(vqtool("convert").status, 2);
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
