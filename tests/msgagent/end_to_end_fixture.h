// The fixture of the end-to-end tests: one whole machine per test suite, and helpers over the tools' output.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "server_mib_machine.h"

namespace msgagent_test {

using namespace std::chrono_literals;

inline const std::string kView = "1.3.6.1.4.1.9.9.385.1";
inline const std::string kPort = kView + ".1.2.1";
inline const std::string kGlobal = kView + ".2";

inline std::string ValueOf(const std::vector<Line>& lines, const std::string& oid) {
    for (const Line& line : lines)
        if (line.oid == oid) return line.value;
    return "";
}

class ServerMibEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { machine = new ServerMibMachine(); }
    static void TearDownTestSuite() {
        delete machine;
        machine = nullptr;
    }
    static inline ServerMibMachine* machine = nullptr;

    std::vector<Line> Walk(const std::string& tool, const std::string& version, const std::string& root = kView) {
        ToolResult result = machine->Tool(tool, version, {root});
        EXPECT_EQ(result.exitCode, 0) << result.output << machine->Logs();
        return ParseLines(result.output);
    }
};

inline std::vector<unsigned> Ids(const std::string& dotted) {
    std::vector<unsigned> ids;
    std::istringstream in(dotted);
    std::string part;
    while (std::getline(in, part, '.')) ids.push_back(static_cast<unsigned>(std::stoul(part)));
    return ids;
}

inline int Count(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

}  // namespace msgagent_test
