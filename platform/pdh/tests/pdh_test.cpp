#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdh/proc_fixture.h"
#include "win/pdh.h"

namespace {

using pdh_testing::ProcFixture;

std::vector<std::string> SplitMultiString(const char* text) {
    std::vector<std::string> entries;
    for (; *text; text += entries.back().size() + 1) entries.emplace_back(text);
    return entries;
}

std::vector<std::string> Instances() {
    DWORD counterSize = 0, instanceSize = 0;
    EXPECT_EQ(PdhEnumObjectItemsA(nullptr, nullptr, "Process", nullptr, &counterSize, nullptr, &instanceSize,
                                  PERF_DETAIL_ADVANCED, 0),
              PDH_MORE_DATA);
    std::string counters(counterSize, '\0'), instances(instanceSize, '\0');
    EXPECT_EQ(PdhEnumObjectItemsA(nullptr, nullptr, "Process", counters.data(), &counterSize, instances.data(),
                                  &instanceSize, PERF_DETAIL_ADVANCED, 0),
              ERROR_SUCCESS);
    EXPECT_EQ(SplitMultiString(counters.data()),
              (std::vector<std::string>{"ID Process", "Working Set", "Elapsed Time"}));
    return SplitMultiString(instances.data());
}

struct Reading {
    PDH_STATUS status;
    LONGLONG value;
};

// One query with one counter of an instance, collected once.
Reading Read(const std::string& instance, DWORD index, const char* counterName, DWORD format) {
    PDH_COUNTER_PATH_ELEMENTS_A elements{nullptr, const_cast<char*>("Process"), const_cast<char*>(instance.c_str()),
                                         nullptr, index, const_cast<char*>(counterName)};
    char path[2048];
    DWORD size = sizeof path;
    EXPECT_EQ(PdhMakeCounterPathA(&elements, path, &size, 0), ERROR_SUCCESS);
    PDH_HQUERY query = nullptr;
    PDH_HCOUNTER counter = nullptr;
    EXPECT_EQ(PdhOpenQueryA(nullptr, 0, &query), ERROR_SUCCESS);
    EXPECT_EQ(PdhAddCounterA(query, path, 0, &counter), ERROR_SUCCESS);
    EXPECT_EQ(PdhCollectQueryData(query), ERROR_SUCCESS);
    PDH_FMT_COUNTERVALUE value{};
    PDH_STATUS status = PdhGetFormattedCounterValue(counter, format, nullptr, &value);
    EXPECT_EQ(PdhRemoveCounter(counter), ERROR_SUCCESS);
    EXPECT_EQ(PdhCloseQuery(query), ERROR_SUCCESS);
    return {status, format == PDH_FMT_LONG ? value.longValue : value.largeValue};
}

TEST(PdhProcessObject, InstancesAreExecutableNamesInProcessOrderWithoutKernelThreadsAndZombies) {
    ProcFixture proc;
    proc.add({.pid = 1300, .executable = "systemd"});
    proc.add({.pid = 1, .executable = "systemd"});
    proc.add({.pid = 20, .executable = "", .comm = "kworker/0:1", .flags = 0x00200000});
    proc.add({.pid = 21, .executable = "zombie", .state = 'Z'});
    proc.add({.pid = 40, .executable = "Setup.EXE"});
    proc.add({.pid = 41, .executable = "odd(name)#1"});
    proc.add({.pid = 42, .executable = "", .comm = "no-link"});
    proc.add({.pid = 43, .executable = "python3.11 (deleted)"});
    EXPECT_EQ(Instances(), (std::vector<std::string>{"systemd", "Setup", "odd[name]_1", "no-link", "python3.11",
                                                     "systemd"}));
}

TEST(PdhProcessObject, CountersOfDuplicateNamesFollowTheInstanceIndex) {
    ProcFixture proc;
    proc.add({.pid = 1, .executable = "systemd"});
    proc.add({.pid = 1200, .executable = "systemd", .rssKiB = 3ull * 1024 * 1024, .startedSecondsAgo = 90});
    proc.add({.pid = 1300, .executable = "systemd"});
    Instances();
    EXPECT_EQ(Read("systemd", 0, "ID Process", PDH_FMT_LONG).value, 1);
    EXPECT_EQ(Read("systemd", 1, "ID Process", PDH_FMT_LONG).value, 1200);
    EXPECT_EQ(Read("systemd", 2, "ID Process", PDH_FMT_LONG).value, 1300);
    EXPECT_EQ(Read("systemd", 1, "Elapsed Time", PDH_FMT_LONG).value, 90);
    // 3 GiB: whole as a large value, saturated as a long one.
    EXPECT_EQ(Read("systemd", 1, "Working Set", PDH_FMT_LARGE).value, 3ll << 30);
    EXPECT_EQ(Read("systemd", 1, "Working Set", PDH_FMT_LONG).value, 0x7FFFFFFF);
}

TEST(PdhProcessObject, AProcessGoneSinceTheListingReadsAsNoInstance) {
    ProcFixture proc;
    proc.add({.pid = 500, .executable = "worker"});
    Instances();
    proc.remove(500);
    EXPECT_EQ(Read("worker", 0, "ID Process", PDH_FMT_LONG).status, PDH_INVALID_DATA);
    EXPECT_EQ(Read("worker", 3, "ID Process", PDH_FMT_LONG).status, PDH_INVALID_DATA);
}

TEST(PdhProcessObject, PathsAndStatusCodes) {
    PDH_COUNTER_PATH_ELEMENTS_A elements{nullptr, const_cast<char*>("Process"), const_cast<char*>("svchost"), nullptr,
                                         2, const_cast<char*>("Working Set")};
    char small[8];
    DWORD size = sizeof small;
    EXPECT_EQ(PdhMakeCounterPathA(&elements, small, &size, 0), PDH_MORE_DATA);
    std::string path(size, '\0');
    EXPECT_EQ(PdhMakeCounterPathA(&elements, path.data(), &size, 0), ERROR_SUCCESS);
    EXPECT_STREQ(path.c_str(), "\\Process(svchost#2)\\Working Set");

    PDH_HQUERY query = nullptr;
    PDH_HCOUNTER counter = nullptr;
    ASSERT_EQ(PdhOpenQueryA(nullptr, 0, &query), ERROR_SUCCESS);
    EXPECT_EQ(PdhAddCounterA(query, "\\Memory(x)\\Working Set", 0, &counter), PDH_CSTATUS_NO_OBJECT);
    EXPECT_EQ(PdhAddCounterA(query, "\\Process(x)\\Handle Count", 0, &counter), PDH_CSTATUS_NO_COUNTER);
    EXPECT_EQ(PdhAddCounterA(query, "Process(x)", 0, &counter), PDH_CSTATUS_BAD_COUNTERNAME);
    EXPECT_EQ(PdhCollectQueryData(query), PDH_NO_DATA);
    EXPECT_EQ(PdhCloseQuery(query), ERROR_SUCCESS);
    EXPECT_EQ(PdhCloseQuery(query), PDH_INVALID_HANDLE);

    DWORD counterSize = 0, instanceSize = 0;
    EXPECT_EQ(PdhEnumObjectItemsA(nullptr, nullptr, "Memory", nullptr, &counterSize, nullptr, &instanceSize, 200, 0),
              PDH_CSTATUS_NO_OBJECT);
    char objects[64];
    DWORD objectsSize = sizeof objects;
    EXPECT_EQ(PdhEnumObjectsA(nullptr, nullptr, objects, &objectsSize, PERF_DETAIL_ADVANCED, TRUE), ERROR_SUCCESS);
    EXPECT_STREQ(objects, "Process");
}

}  // namespace
