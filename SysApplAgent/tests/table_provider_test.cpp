// The collection base of the five table providers: the configured count, the sizes and the reserved slots.
#include <gtest/gtest.h>

#include <memory>

#include "installed_tree.h"
#include "tables.h"
#include "testsupport/scoped_machine_root.h"

namespace sysappl {
namespace {

using namespace sysappl_test;

struct Provider {
    std::unique_ptr<SysApplTable> table;
    const char* className;
    int defaultCount;
};

std::vector<Provider> Providers() {
    std::vector<Provider> providers;
    providers.push_back({std::make_unique<CMMSysAppInstallPkgTable>(nullptr), "CMMSysAppInstallPkgTable", 50});
    providers.push_back({std::make_unique<CMMSysAppInstallElmTable>(nullptr), "CMMSysAppInstallElmTable", 2});
    providers.push_back({std::make_unique<CMMSysAppRunTable>(nullptr, nullptr), "CMMSysAppRunTable", 0});
    providers.push_back({std::make_unique<CMMSysAppElmRunTable>(nullptr), "CMMSysAppElmRunTable", 100});
    providers.push_back({std::make_unique<CMMSysAppMapTable>(nullptr), "CMMSysAppMapTable", 50});
    return providers;
}

class TableProviderTest : public ::testing::Test {
protected:
    void TearDown() override { SnmpSvcSetLogLevel(SNMP_LOG_SILENT); }
    testsupport::ScopedMachineRoot root_;
};

TEST_F(TableProviderTest, CountComesFromTheKitSettingsAndIsTracedWithTheClassName) {
    for (const Provider& p : Providers()) {
        int count = 7;
        EXPECT_EQ(p.table->GetCollectionCount(&count), 1);
        EXPECT_EQ(count, 7) << p.className << ": no kit settings key leaves the value";
    }
    SetDword(kKitSettingsKey, "CMMSysAppMapTableCount", 0);
    SetDword(kKitSettingsKey, "CMMSysAppRunTableCount", 12);
    SnmpSvcSetLogType(SNMP_OUTPUT_TO_CONSOLE);
    SnmpSvcSetLogLevel(SNMP_LOG_TRACE);
    for (const Provider& p : Providers()) {
        int count = 7;
        testing::internal::CaptureStderr();
        p.table->GetCollectionCount(&count);
        std::string trace = testing::internal::GetCapturedStderr();
        int expected = std::string(p.className) == "CMMSysAppRunTable" ? 12 : p.defaultCount;
        EXPECT_EQ(count, expected) << p.className;
        EXPECT_EQ(trace.rfind("[4] " + std::string(p.className) + "::GetCollectionCount: Count=[" +
                                  std::to_string(expected) + "] src=[",
                              0),
                  0u)
            << trace;
    }
}

TEST_F(TableProviderTest, SizeIsTheCountTimesTheRecordSizeAndTheReservedSlotsKeepTheirValues) {
    SetDword(kKitSettingsKey, "CMMSysAppInstallElmTableCount", 3);
    for (const Provider& p : Providers()) {
        int elementSize = p.table->GetElementSize();
        EXPECT_GE(elementSize, static_cast<int>(sizeof(snmpfw::CMMDataElement))) << p.className;
        int count = 0;
        p.table->GetCollectionCount(&count);
        EXPECT_EQ(p.table->GetSize(), count * elementSize) << p.className;
        EXPECT_EQ(p.table->IsCollection(), 1);
        EXPECT_EQ(p.table->Reserved1(), 0);
        EXPECT_EQ(p.table->Reserved9(), 0);
        EXPECT_EQ(p.table->Reserved10(), -1);
        for (int reserved : {p.table->Reserved11(), p.table->Reserved12(), p.table->Reserved13(),
                             p.table->Reserved14(), p.table->Reserved15()})
            EXPECT_EQ(reserved, 0);
    }
    EXPECT_EQ(Providers()[1].table->GetSize(), 3 * Providers()[1].table->GetElementSize());
    EXPECT_EQ(Providers()[2].table->GetSize(), 0) << "the run table's default count is 0";
}

}  // namespace
}  // namespace sysappl
