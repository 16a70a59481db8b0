#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "LogConfig.h"

namespace {

class LogConfigTest : public ::testing::Test {
protected:
    LogConfigTest() : folder_(std::filesystem::temp_directory_path() / ("logconfig." + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
    }
    ~LogConfigTest() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path write(const std::string& text) {
        std::ofstream(file(), std::ios::binary) << text;
        return file();
    }
    std::string read() const {
        std::ifstream in(file(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path file() const { return folder_ / "DataSvc.cfg"; }

    std::filesystem::path folder_;
};

TEST_F(LogConfigTest, ReadsTheLastRootLineCommentedOrNot) {
    write("log4j.rootCategory=INFO, R\nlog4j.logger.SnmpTrace=WARN, A\n#log4j.rootCategory=DEBUG, R\nx=1\n");
    EXPECT_EQ(LogConfig::readLogLevel(file()), "DEBUG");
    write("log4j.rootCategory=1, R\n");
    EXPECT_EQ(LogConfig::readLogLevel(file()), "ERROR");
    write("4j.rootCategory=INFO, R\n");
    EXPECT_EQ(LogConfig::readLogLevel(file()), "");
    EXPECT_EQ(LogConfig::readLogLevel(folder_ / "missing.cfg"), "");
}

TEST_F(LogConfigTest, RewritesOnlyTheLevelWordsKeepingOwnerAndMode) {
    write("log4j.rootCategory=INFO, INFOFILE\n#log4j.rootCategory=DEBUG, R\nlog4j.logger.SnmpTrace= info , A1\n"
          "4j.rootCategory=INFO, R\nlog4j.appender.R=org.apache.log4j.RollingFileAppender\n");
    ::chmod(file().c_str(), 0640);
    ASSERT_TRUE(LogConfig::writeLogLevel(file(), "WARN"));
    EXPECT_EQ(read(),
              "log4j.rootCategory=WARN, INFOFILE\r\n#log4j.rootCategory=WARN, R\r\nlog4j.logger.SnmpTrace=WARN, A1\r\n"
              "4j.rootCategory=INFO, R\r\nlog4j.appender.R=org.apache.log4j.RollingFileAppender\r\n");
    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1) << "no work file is left";
}

TEST_F(LogConfigTest, RefusedRewritesLeaveTheFileAsItWas) {
    const std::string original = "log4j.rootCategory=INFO, R\r\n";
    write(original);
    EXPECT_FALSE(LogConfig::writeLogLevel(file(), "LOUD"));
    EXPECT_FALSE(LogConfig::writeLogLevel(file(), ""));
    EXPECT_EQ(read(), original);
    const std::string noComma = "log4j.rootCategory=INFO, R\r\nlog4j.logger.SnmpTrace=INFO\r\n";
    write(noComma);
    EXPECT_FALSE(LogConfig::writeLogLevel(file(), "WARN"));
    EXPECT_EQ(read(), noComma);
    EXPECT_FALSE(LogConfig::writeLogLevel(folder_ / "missing.cfg", "WARN"));
    write("log4j.rootCategory=, R\n");
    ASSERT_TRUE(LogConfig::writeLogLevel(file(), "WARN"));
    EXPECT_EQ(read(), "log4j.rootCategory=, R\r\n");
}

}  // namespace
