// An extension agent for the host's tests, declared on the framework under 1.3.6.1.4.1.99999.1:
//   1.1  testTable: 1 INTEGER ro (the row number), 2 OCTET STRING rw, 3 Counter32 ro; rows 1, 3, 5, ...
//        (the odd numbers, so the table has gaps); the row count is HKLM\SOFTWARE\Orvik\SnmpTestAgent "Rows"
//        (default 3)
//   2    testGroup scalars: 1 INTEGER rw, 2 OCTET STRING ro, 3 INTEGER rw; writing n to 3 raises trap n;
//        4 INTEGER rw: writing n queues n traps (100001 to 100000 + n) behind one signal of the event, reading
//        gives the number of traps still queued; 5 INTEGER rw: writing n queues n slow traps (200001 to
//        200000 + n), each taking 100 ms to hand out, behind one signal of the event; reading gives the last n
// Traps: enterprise 1.3.6.1.4.1.99999.0, enterprise-specific, bindings testGroup.1.0 and a text.
#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "snmpfw/oid_text.h"
#include "snmpfw/snmp_impl.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/sync.h"

using namespace snmpfw;

namespace {

// The view root that Init reports to the host and hands to CSnmpImpl; the table and scalar
// registrations below give their OIDs relative to it (1.1 and 2).
UINT viewIds[] = {1, 3, 6, 1, 4, 1, 99999, 1};
AsnObjectIdentifier view{8, viewIds};
// Same prefix as the view but ending in 0; every trap from SnmpExtensionTrap reports this
// enterprise.
UINT enterpriseIds[] = {1, 3, 6, 1, 4, 1, 99999, 0};
AsnObjectIdentifier enterprise{8, enterpriseIds};

// Starts at 3 and keeps that when the key or value is missing, the read fails, or the type is not
// REG_DWORD; size is set to four bytes first, so only a DWORD-sized value can be read. A value of
// 0 leaves the table empty.
DWORD ConfiguredRows() {
    DWORD rows = 3, size = sizeof(rows), type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvik\\SnmpTestAgent", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD value = 0;
        if (RegQueryValueExW(key, u"Rows", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
            type == REG_DWORD)
            rows = value;
        RegCloseKey(key);
    }
    return rows;
}

// Row r of the configured count is stored under key 2r−1, so 3 rows give instances 1, 3 and 5; the
// map value is the row's writable column-2 text.
class TestTable : public CMMData {
public:
    explicit TestTable(DWORD rows) : CMMData("testTable") {
        for (DWORD row = 1; row <= rows; ++row) names_[2 * row - 1] = "row " + std::to_string(2 * row - 1);
    }
    // Unknown rows return 0. Column 2 copies at most 255 characters of the row text; column 1
    // gives the row number and any other column gives the row number times 100, e.g. row 5 column
    // 3 reads 500.
    int GetValue(int column, const std::string& instanceText, void* out) override {
        auto row = Find(instanceText);
        if (row == names_.end()) return 0;
        if (column == 2) {
            row->second.copy(static_cast<char*>(out), 255);
            return 1;
        }
        *static_cast<int32_t*>(out) = static_cast<int32_t>(column == 1 ? row->first : row->first * 100);
        return 1;
    }
    // Only column 2 of an existing row is writable; in is read as a null-terminated C string.
    int SetValue(int column, const std::string& instanceText, void* in) override {
        auto row = Find(instanceText);
        if (row == names_.end() || column != 2) return 0;
        row->second = static_cast<const char*>(in);
        return 1;
    }
    // The rows never change, only their names.
    std::optional<uint64_t> InstancesVersion() const override { return 0; }
    // std::map is ordered, so instances come out ascending (1, 3, 5, ...), each a single
    // sub-identifier.
    int GetAllInstances(MibInstanceList& instances) override {
        for (const auto& [number, name] : names_)
            instances.push_back(std::make_unique<CSnmpMibInstance>(std::vector<UINT>{number}));
        return 1;
    }

private:
    // Only instance text that parses to exactly one id can match: "3" finds row 3, while "3.1" or
    // the even "2" give end().
    std::map<UINT, std::string>::iterator Find(const std::string& instanceText) {
        auto ids = ParseDottedText(instanceText);
        return (ids && ids->size() == 1) ? names_.find((*ids)[0]) : names_.end();
    }
    std::map<UINT, std::string> names_;
};

// SnmpExtensionTrap sleeps this long before handing out each slow trap.
constexpr auto kSlowTrapCost = std::chrono::milliseconds(100);

// specific is the trap's specific code; number is testGroup.1 as it was when the trap was queued,
// sent later as the first binding.
struct PendingTrap {
    AsnInteger32 specific;
    int32_t number;
    bool slow = false;
};

// Scalars exist only at instance "0". Writes to columns 3, 4 and 5 queue traps in traps, which
// SnmpExtensionTrap drains through the global group pointer, and then signal trapEvent once.
class TestGroup : public CMMData {
public:
    TestGroup() : CMMData("testGroup") {}
    int GetValue(int column, const std::string& instanceText, void* out) override {
        if (instanceText != "0") return 0;
        switch (column) {
        case 1:
            *static_cast<int32_t*>(out) = number_;
            return 1;
        case 2:
            std::string("orvik test agent").copy(static_cast<char*>(out), 255);
            return 1;
        case 3:
            *static_cast<int32_t*>(out) = lastTrap_;
            return 1;
        // The queue length right now, so it falls as the host drains traps.
        case 4:
            *static_cast<int32_t*>(out) = static_cast<int32_t>(traps.size());
            return 1;
        case 5:
            *static_cast<int32_t*>(out) = lastSlowTraps_;
            return 1;
        default:
            return 0;
        }
    }
    int SetValue(int column, const std::string& instanceText, void* in) override {
        if (instanceText != "0") return 0;
        int32_t value = *static_cast<int32_t*>(in);
        if (column == 1) {
            number_ = value;
            return 1;
        }
        // Writing 3 queues specifics 100001 to 100003, each carrying the current number_, then
        // signals once; the write reports SetEvent's result. Zero or a negative value queues
        // nothing but still signals.
        if (column == 4) {
            for (int32_t n = 1; n <= value; ++n) traps.push_back({100000 + n, number_});
            return SetEvent(trapEvent);
        }
        // Like column 4 but marked slow and with specifics from 200001; the written count is kept
        // so reads return it.
        if (column == 5) {
            lastSlowTraps_ = value;
            for (int32_t n = 1; n <= value; ++n) traps.push_back({200000 + n, number_, true});
            return SetEvent(trapEvent);
        }
        // Column 3 queues one trap whose specific is the written value; column 2 and unknown
        // columns refuse the write.
        if (column != 3) return 0;
        lastTrap_ = value;
        traps.push_back({value, number_});
        return SetEvent(trapEvent);
    }
    // Adds nothing; ScalarGroup supplies the scalar instances itself.
    int GetAllInstances(MibInstanceList&) override { return 1; }

    // FIFO shared with SnmpExtensionTrap, which takes from the front.
    std::deque<PendingTrap> traps;
    // Auto-reset event created in Init and closed in SnmpExtensionClose.
    HANDLE trapEvent = nullptr;

private:
    // Sent as the first binding of every trap, so it is read when the trap is queued.
    int32_t number_ = 42;
    int32_t lastTrap_ = 0;
    int32_t lastSlowTraps_ = 0;
};

// Clearing first keeps repeated initialisation from duplicating the five fixed "n.0" instances,
// which match the columns 1 to 5 that Init registers.
class ScalarGroup : public CSnmpMibEntry {
public:
    using CSnmpMibEntry::CSnmpMibEntry;
    int IsScalar() const override { return 1; }
    void InitializeInstances() override {
        Instances().clear();
        for (const char* text : {"1.0", "2.0", "3.0", "4.0", "5.0"}) AddInstance(std::string_view(text));
    }
};

// Both are set in Init and cleared in SnmpExtensionClose; group does not own its TestGroup, the
// agent does once Register has run.
std::unique_ptr<CSnmpImpl> agent;
TestGroup* group = nullptr;

// The name is read from data before data is moved into the agent, since data is empty afterwards;
// the returned raw pointer lets the caller add columns to an entry the agent now owns.
template <class Entry>
Entry* Register(std::vector<UINT> relative, std::unique_ptr<CMMData> data) {
    AsnObjectIdentifier oid{static_cast<UINT>(relative.size()), relative.data()};
    auto entry = std::make_unique<Entry>(agent.get(), &oid, std::string_view(data->GetName()));
    Entry* raw = entry.get();
    agent->addSnmpEntry(std::move(entry), std::move(data));
    return raw;
}

// Grows the list by one with SnmpUtilMemReAlloc so the host can free it with the SNMP utilities;
// the AsnAny struct is copied as is, so any buffer it points to now belongs to the list.
void AddVarBind(SnmpVarBindList* list, std::vector<UINT> name, const AsnAny& value) {
    list->list = static_cast<SnmpVarBind*>(SnmpUtilMemReAlloc(list->list, (list->len + 1) * sizeof(SnmpVarBind)));
    SnmpVarBind& varbind = list->list[list->len++];
    varbind.name = ToOid(name);
    varbind.value = value;
}

}  // namespace

extern "C" {

// Order matters: the agent must exist before Register uses it, and group is taken from data before
// the move hands TestGroup to the agent.
BOOL SnmpExtensionInit(DWORD, HANDLE* trapEvent, AsnObjectIdentifier* firstView) {
    agent = std::make_unique<CSnmpImpl>(kSysApplAgentVariant, view);
    auto* table = Register<CSnmpMibEntry>({1, 1}, std::make_unique<TestTable>(ConfiguredRows()));
    table->addSubEntry(1, ACCESS_READ_ONLY, ASN_INTEGER);
    table->addSubEntry(2, ACCESS_READ_WRITE, ASN_OCTETSTRING);
    table->addSubEntry(3, ACCESS_READ_ONLY, ASN_COUNTER32);
    auto data = std::make_unique<TestGroup>();
    group = data.get();
    // Auto-reset and initially unsignalled: each signalling write wakes the host once, and the
    // host then pulls traps until SnmpExtensionTrap returns FALSE.
    group->trapEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    auto* scalars = Register<ScalarGroup>({2}, std::move(data));
    scalars->addSubEntry(1, ACCESS_READ_WRITE, ASN_INTEGER);
    scalars->addSubEntry(2, ACCESS_READ_ONLY, ASN_OCTETSTRING);
    scalars->addSubEntry(3, ACCESS_READ_WRITE, ASN_INTEGER);
    scalars->addSubEntry(4, ACCESS_READ_WRITE, ASN_INTEGER);
    scalars->addSubEntry(5, ACCESS_READ_WRITE, ASN_INTEGER);
    *trapEvent = group->trapEvent;
    *firstView = view;
    return TRUE;
}

// CSnmpImpl answers all requests from the registered entries.
BOOL SnmpExtensionQuery(BYTE code, SnmpVarBindList* list, AsnInteger32* errorStatus, AsnInteger32* errorIndex) {
    return agent->Query(code, list, errorStatus, errorIndex);
}

// Returns one queued trap per call and FALSE once the queue is empty; draining 5 slow traps takes
// at least 5 × 100 ms = 500 ms.
BOOL SnmpExtensionTrap(AsnObjectIdentifier* trapEnterprise, AsnInteger32* generic, AsnInteger32* specific,
                       AsnTimeticks* timestamp, SnmpVarBindList* list) {
    if (group->traps.empty()) return FALSE;
    PendingTrap trap = group->traps.front();
    group->traps.pop_front();
    if (trap.slow) std::this_thread::sleep_for(kSlowTrapCost);
    *trapEnterprise = enterprise;
    *generic = SNMP_GENERICTRAP_ENTERSPECIFIC;
    *specific = trap.specific;
    *timestamp = SnmpSvcGetUptime();
    AsnAny number{};
    number.asnType = ASN_INTEGER;
    number.asnValue.number = trap.number;
    // The number captured when the trap was queued, not testGroup.1's current value.
    AddVarBind(list, {1, 3, 6, 1, 4, 1, 99999, 1, 2, 1, 0}, number);
    std::string text = "trap " + std::to_string(trap.specific);
    AsnAny octets{};
    octets.asnType = ASN_OCTETSTRING;
    // Allocated with SnmpUtilMemAlloc and marked dynamic so that freeing the list frees it; there
    // is no terminator, and length carries the size, e.g. "trap 100002" is 11 bytes.
    octets.asnValue.string.stream = static_cast<BYTE*>(SnmpUtilMemAlloc(static_cast<UINT>(text.size())));
    text.copy(reinterpret_cast<char*>(octets.asnValue.string.stream), text.size());
    octets.asnValue.string.length = static_cast<UINT>(text.size());
    octets.asnValue.string.dynamic = TRUE;
    AddVarBind(list, {1, 3, 6, 1, 4, 1, 99999, 1, 2, 2, 0}, octets);
    return TRUE;
}

// Leaves C:\TEMP\snmp_test_agent.closed behind, for the tests to see that the host closed the agent.
void SnmpExtensionClose() {
    // The marker is written only when hostPath resolves the path.
    if (auto marker = win::hostPath(u"C:\\TEMP\\snmp_test_agent.closed")) std::ofstream(*marker) << "closed\n";
    // group is null if Init never ran or Close already ran, so a second Close skips the handle.
    if (group) CloseHandle(group->trapEvent);
    group = nullptr;
    // Reset last: the agent owns the TestGroup that group pointed into.
    agent.reset();
}

}  // extern "C"
