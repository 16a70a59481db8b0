// The shipped log configurations fit the settings tool's rewrite of level words: exactly one root
// category line and one SnmpTrace logger line, each naming a level before a comma, and no other line
// (a comment included) that the tool would take for one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Matches {
    std::vector<std::string> root;
    std::vector<std::string> snmpTrace;
};

// The tool's rule: the lower-cased line holds the key somewhere after its first character.
bool holdsAfterFirst(const std::string& line, const std::string& key) {
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find(key, 1) != std::string::npos;
}

Matches matchingLines(const std::string& path) {
    Matches matches;
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    for (std::string line; std::getline(in, line);) {
        if (holdsAfterFirst(line, "4j.rootcategory=")) matches.root.push_back(line);
        else if (holdsAfterFirst(line, ".logger.snmptrace=")) matches.snmpTrace.push_back(line);
    }
    return matches;
}

// The text between the first '=' and the first ',', or "<no comma>".
std::string levelWord(const std::string& line) {
    size_t equals = line.find('='), comma = line.find(',');
    if (comma == std::string::npos || comma < equals) return "<no comma>";
    return line.substr(equals + 1, comma - equals - 1);
}

TEST(LogConfiguration, ShippedFilesHaveOneRewritableLineOfEachKind) {
    const std::vector<std::string> levels{"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    for (const char* path : {DATASVC_CFG_SOURCE, MSGAGENT_CFG_SOURCE}) {
        SCOPED_TRACE(path);
        Matches matches = matchingLines(path);
        ASSERT_EQ(matches.root.size(), 1u);
        ASSERT_EQ(matches.snmpTrace.size(), 1u);
        for (const std::string& line : {matches.root[0], matches.snmpTrace[0]})
            EXPECT_NE(std::find(levels.begin(), levels.end(), levelWord(line)), levels.end()) << line;
    }
}

}  // namespace
