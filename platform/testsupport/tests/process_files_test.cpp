#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/process_files.h"

namespace {

// A process reaped after its file was opened and before it was read: the read fails with ESRCH, which
// reading through a stream buffer iterator turns into an exception.
TEST(ProcessFiles, AProcessReapedBeforeTheReadGivesAnEmptyFile) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    const std::string path = "/proc/" + std::to_string(child) + "/cmdline";
    EXPECT_FALSE(testsupport::readProcessFile(child, "cmdline").empty());
    std::ifstream opened(path, std::ios::binary);
    ASSERT_TRUE(opened);
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    std::string text = "not read";
    EXPECT_NO_THROW(text = testsupport::readRest(opened));
    EXPECT_EQ(text, "");
    EXPECT_EQ(testsupport::readProcessFile(child, "cmdline"), "");
}

}  // namespace
