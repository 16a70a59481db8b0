/*
 * Tests the data layer apart from the dispatcher. CSnmpMMData finds data objects by name and
 * initializes all of them, and collection reads and writes each pass through a record fetched from
 * SearchElement. CSnmpMMClientData lists instances under different variants. Helper classes count
 * Initialize calls and live records, so the tests can check that every object ran and every record
 * was released.
 */
#include <gtest/gtest.h>

#include "memory_table.h"
#include "snmpfw/mm_data.h"

namespace snmpfw {
namespace {

using testing::MemoryTable;

class InitCounting : public MemoryTable {
public:
    InitCounting(std::string_view name, int result, int* calls) : MemoryTable(name), result_(result), calls_(calls) {}
    int Initialize() override {
        ++*calls_;
        return result_;
    }

private:
    int result_;
    int* calls_;
};

TEST(SnmpMMData, ElementsAreFoundByExactName) {
    CSnmpMMData data(kMsgAgentVariant);
    auto first = std::make_unique<MemoryTable>(std::u16string_view(u"quentaTable"));
    CMMData* firstPtr = first.get();
    data.AddMMEntity(std::move(first));
    data.AddMMEntity(std::make_unique<MemoryTable>("quentaTable"));
    // A wide and a narrow object share one name; the exact-case lookup returns the first one
    // added.
    EXPECT_EQ(data.GetElement("quentaTable"), firstPtr) << "wide and narrow names compare alike; the first wins";
    EXPECT_EQ(data.GetElement("QuentaTable"), nullptr);
    EXPECT_EQ(data.GetElement("unknown"), nullptr);
}

// An empty set initializes to 1. With results 1, 0, 1 the combined result is 0 and all three still
// ran, so a failure does not stop the later objects.
TEST(SnmpMMData, InitializeRunsEveryObjectAndAndsTheResults) {
    CSnmpMMData none(kLinkAgentVariant);
    EXPECT_EQ(none.Initialize(), 1);

    int calls = 0;
    CSnmpMMData data(kLinkAgentVariant);
    data.AddMMEntity(std::make_unique<InitCounting>("a", 1, &calls));
    data.AddMMEntity(std::make_unique<InitCounting>("b", 0, &calls));
    data.AddMMEntity(std::make_unique<InitCounting>("c", 1, &calls));
    EXPECT_EQ(data.Initialize(), 0);
    EXPECT_EQ(calls, 3);
}

// A table handing out one record per access, counting the records alive.
class RecordTable : public CMMDataCollection {
public:
    struct Record : CMMDataElement {
        // Construction and destruction adjust table.alive. Reads and writes go to table.stored, so
        // the data outlives each record.
        Record(RecordTable& table) : table(table) { ++table.alive; }
        ~Record() override { --table.alive; }
        int GetValue(int, void* out) override {
            *static_cast<int32_t*>(out) = table.stored;
            return 1;
        }
        int SetValue(int, void* in) override {
            table.stored = *static_cast<int32_t*>(in);
            return 1;
        }
        RecordTable& table;
    };

    RecordTable() : CMMDataCollection(kSysApplAgentVariant, "sysApplRunTable") {}
    std::unique_ptr<CMMDataElement> SearchElement(const std::string& instanceText, int) override {
        return instanceText == "1" ? std::make_unique<Record>(*this) : nullptr;
    }
    int GetAllInstances(MibInstanceList&) override { return 1; }

    int alive = 0;
    int32_t stored = 0;
};

// Instance "2" has no record, so reading it gives kNoRecord and writing it gives 0. alive
// returning to 0 shows each record was destroyed after use.
TEST(SnmpMMData, CollectionReadsAndWritesThroughAFreshRecord) {
    SnmpSvcSetLogLevel(SNMP_LOG_SILENT);
    RecordTable table;
    int32_t value = 42;
    EXPECT_EQ(table.SetValue(1, "1", &value), 1);
    EXPECT_EQ(table.stored, 42) << "a write reaches the record";
    int32_t read = 0;
    EXPECT_EQ(table.GetValue(1, "1", &read), 1);
    EXPECT_EQ(read, 42);
    EXPECT_EQ(table.GetValue(1, "2", &read), kNoRecord);
    EXPECT_EQ(table.SetValue(1, "2", &value), 0);
    EXPECT_EQ(table.alive, 0);
}

}  // namespace
}  // namespace snmpfw

namespace snmpfw {
namespace {

TEST(SnmpMMData, OnlyCollectionsListInstancesWhereTheVariantAsksForThem) {
    SnmpSvcSetLogLevel(SNMP_LOG_SILENT);
    AgentVariant collectionsOnly = kSysApplAgentVariant;
    collectionsOnly.instancesFromCollectionsOnly = true;
    for (const AgentVariant* variant : {static_cast<const AgentVariant*>(&collectionsOnly), &kMsgAgentVariant}) {
        CSnmpMMClientData data(*variant);
        auto plain = std::make_unique<MemoryTable>("plain");
        plain->AddRow("1", {{1, int32_t{7}}});
        data.AddMMEntity(std::move(plain));
        MibInstanceList instances;
        EXPECT_EQ(data.GetAllInstances("plain", instances), 1);
        // The call returns 1 either way, and the expected count follows each variant's
        // instancesFromCollectionsOnly flag.
        EXPECT_EQ(instances.size(), variant->instancesFromCollectionsOnly ? 0u : 1u) << variant->agentName;
    }
    RecordTable table;
    EXPECT_EQ(table.IsCollection(), 1);
}

}  // namespace
}  // namespace snmpfw
