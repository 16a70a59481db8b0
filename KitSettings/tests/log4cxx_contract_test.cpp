// The configuration files the kit ships, rewritten by the settings tool, are still read by log4cxx with the
// new levels (the rewrite ends every line with CR LF).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>

#include "LogConfig.h"

namespace {

namespace fs = std::filesystem;

TEST(LogConfigContract, Log4cxxReadsTheRewrittenLevels) {
    fs::path folder = fs::temp_directory_path() / ("log4cxx_contract." + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::path previous = fs::current_path();
    // The appenders' log files land here: DataSvc's relative to the current folder, MsgAgent's in its folder.
    fs::current_path(folder);
    setenv("MsgAgentFolder", folder.c_str(), 1);
    struct Row {
        const char* shipped;
        const char* level;
        log4cxx::LevelPtr expected;
    } rows[] = {{SOURCE_DIR "/DataSvc/DataSvc.cfg", "WARN", log4cxx::Level::getWarn()},
                {SOURCE_DIR "/MsgAgent/MsgAgent.cfg", "TRACE", log4cxx::Level::getTrace()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shipped);
        fs::path file = folder / fs::path(row.shipped).filename();
        fs::copy_file(row.shipped, file, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(LogConfig::writeLogLevel(file, row.level));
        log4cxx::PropertyConfigurator::configure(file.string());
        EXPECT_EQ(log4cxx::Logger::getRootLogger()->getLevel(), row.expected);
        EXPECT_EQ(log4cxx::Logger::getLogger("SnmpTrace")->getLevel(), row.expected);
        log4cxx::LogManager::resetConfiguration();
    }
    fs::current_path(previous);
    fs::remove_all(folder);
}

}  // namespace
