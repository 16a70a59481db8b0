// A machine root with two registered sources ("OrvikTest" in Application, "nbr" in System, both with the test
// message file), and helpers to report, read and run the peer process.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/scoped_machine_root.h"
#include "win/eventlog.h"

namespace eventlog_test {

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override;

    static void registerSource(const std::u16string& log, const std::u16string& source);
    static void report(const char16_t* source, DWORD id, std::vector<std::u16string> strings,
                       std::vector<uint8_t> data = {});
    // Every record of a log, read forwards with a buffer that grows as asked.
    static std::vector<std::vector<uint8_t>> readAll(const char16_t* log);
    // Runs the peer with arguments; its exit code, and its output in *out.
    static int runPeer(const std::vector<std::string>& args, std::string* out = nullptr);

    testsupport::ScopedMachineRoot root_;
};

inline const EVENTLOGRECORD* asRecord(const std::vector<uint8_t>& bytes) {
    return reinterpret_cast<const EVENTLOGRECORD*>(bytes.data());
}

}  // namespace eventlog_test
