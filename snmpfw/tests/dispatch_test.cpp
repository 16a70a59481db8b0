/*
 * Drives CSnmpImpl's request dispatch against one fixed view that holds two tables and a scalar
 * group, each backed by an in-memory MemoryTable registered through the fixture. Each test builds
 * varbinds named under the view and sends them either through Query, which runs the whole varbind
 * loop, or through ResolveVarBind, which handles a single varbind. It then checks the returned
 * error status, the error index, the rewritten name and value, and what ended up stored in the
 * tables. The fixture keeps raw pointers to the tables after handing them to impl_, so tests can
 * inject vanished rows, refused writes, versions and octet counts between requests. A derived
 * fixture rebuilds the same view under the link agent variant.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "memory_table.h"
#include "snmpfw/oid_text.h"
#include "snmpfw/snmp_impl.h"
#include "testsupport/scoped_machine_root.h"

namespace snmpfw {
namespace {

using testing::MemoryTable;

// view 1.3.6.1.4.1.99999.1:
//   1.1  table: 1 INTEGER ro, 2 OCTET STRING rw, 3 Counter ro, 4 INTEGER write-only, 5 TimeTicks rw;
//        rows 1, 3, 7
//   1.2  table without rows
//   2    scalar group: 1 INTEGER rw, 2 OCTET STRING ro, 3 IpAddress ro
const std::vector<UINT> kView{1, 3, 6, 1, 4, 1, 99999, 1};

// Appends the relative arcs to kView, so Under({}) is the view itself and Under({1, 1, 2, 1})
// names column 2 of row 1 in the first table.
std::vector<UINT> Under(std::initializer_list<UINT> relative) {
    std::vector<UINT> name = kView;
    name.insert(name.end(), relative);
    return name;
}

// A scalar entry whose instance list is exactly 1.0, 2.0 and 3.0, so a name such as Under({2, 1,
// 1}) finds no instance. Clearing first keeps a repeated initialization from listing the same
// instance twice.
class ScalarGroup : public CSnmpMibEntry {
public:
    using CSnmpMibEntry::CSnmpMibEntry;
    int IsScalar() const override { return 1; }
    void InitializeInstances() override {
        Instances().clear();
        for (const char* text : {"1.0", "2.0", "3.0"}) AddInstance(std::string_view(text));
    }
};

// One varbind owned by the test, as the host hands it to the agent.
struct VarBind {
    // Value-initialized, so value.asnType starts at 0; the multi-varbind GET test relies on this
    // to see that a varbind was left untouched.
    SnmpVarBind vb{};
    explicit VarBind(const std::vector<UINT>& name) { vb.name = ToOid(name); }
    // Frees the name and whatever value the agent attached. Tests that point the value at octets
    // they own reset vb.value to {} before this runs.
    ~VarBind() { SnmpUtilVarBindFree(&vb); }
    std::vector<UINT> Name() const { return ToIds(vb.name); }
    // Uses the explicit length rather than a terminator, so embedded zero octets survive in the
    // returned string.
    std::string Text() const {
        return std::string(reinterpret_cast<const char*>(vb.value.asnValue.string.stream), vb.value.asnValue.string.length);
    }
};

class DispatchTest : public ::testing::Test {
protected:
    // The variant defaults to kSysApplAgentVariant and LinkAgentDispatchTest passes another one.
    // The refused-write tests show that this choice decides the status of a refused SET.
    explicit DispatchTest(const AgentVariant& variant = kSysApplAgentVariant) : impl_(variant, ViewOid()) {
        SnmpSvcSetLogLevel(SNMP_LOG_SILENT);
        auto table = std::make_unique<MemoryTable>("testTable");
        // The raw pointer is taken before the unique_ptr moves into impl_, so tests can keep
        // editing the rows afterwards.
        rows_ = table.get();
        // Column 4 is write-only, so its stored 0 is never answered. Row 7's empty string is what
        // the empty-string read case expects back.
        rows_->AddRow("1", {{1, 11}, {2, std::string("one")}, {3, 101}, {4, 0}, {5, 1000}});
        rows_->AddRow("3", {{1, 13}, {2, std::string("three")}, {3, 103}, {4, 0}, {5, 3000}});
        rows_->AddRow("7", {{1, 17}, {2, std::string("")}, {3, 107}, {4, 0}, {5, 7000}});
        Register<CSnmpMibEntry>({1, 1}, std::move(table),
                                {{1, ACCESS_READ_ONLY, ASN_INTEGER},
                                 {2, ACCESS_READ_WRITE, ASN_OCTETSTRING},
                                 {3, ACCESS_READ_ONLY, ASN_COUNTER32},
                                 {4, ACCESS_WRITE_ONLY, ASN_INTEGER},
                                 {5, ACCESS_READ_WRITE, ASN_TIMETICKS}});
        Register<CSnmpMibEntry>({1, 2}, std::make_unique<MemoryTable>("emptyTable"),
                                {{1, ACCESS_READ_ONLY, ASN_INTEGER}});
        auto group = std::make_unique<MemoryTable>("testGroup");
        scalars_ = group.get();
        // The third value is four raw octets that include zeros. octetCounts[3] = 4 makes the read
        // report 4, so all four octets are answered instead of the text up to the first zero.
        scalars_->AddRow("0", {{1, 5}, {2, std::string("group")}, {3, std::string("\x0a\x00\x00\x01", 4)}});
        scalars_->octetCounts[3] = 4;
        Register<ScalarGroup>({2}, std::move(group),
                              {{1, ACCESS_READ_WRITE, ASN_INTEGER},
                               {2, ACCESS_READ_ONLY, ASN_OCTETSTRING},
                               {3, ACCESS_READ_ONLY, ASN_IPADDRESS}});
    }

    // A function-local static, so every fixture points at kView's own storage. The const_cast
    // exists only because the struct's pointer is non-const.
    static const AsnObjectIdentifier& ViewOid() {
        static const AsnObjectIdentifier view{static_cast<UINT>(kView.size()), const_cast<UINT*>(kView.data())};
        return view;
    }

    // One declared column: the number, access constant and ASN type tag that are passed to
    // addSubEntry.
    struct Column {
        int number, access;
        BYTE type;
    };
    template <class Entry>
    void Register(std::vector<UINT> relative, std::unique_ptr<MemoryTable> data, std::vector<Column> columns) {
        // oid points into relative, which lives only for this call.
        AsnObjectIdentifier oid{static_cast<UINT>(relative.size()), relative.data()};
        // The entry takes the data object's name, so entry and data share one name.
        auto entry = std::make_unique<Entry>(&impl_, &oid, std::string_view(data->GetName()));
        for (const auto& c : columns) entry->addSubEntry(c.number, c.access, c.type);
        // The entry and its data move into impl_ together; after this call, data is null.
        impl_.addSnmpEntry(std::move(entry), std::move(data));
    }

    // GETNEXT through the varbind loop; returns the answered name.
    std::vector<UINT> Next(const std::vector<UINT>& from, AsnInteger32* status = nullptr) {
        VarBind v(from);
        SnmpVarBindList list{&v.vb, 1};
        AsnInteger32 errorStatus = 0, errorIndex = 0;
        // EXPECT rather than ASSERT, because this helper returns a value. The returned name is the
        // one the agent wrote back into the varbind.
        EXPECT_TRUE(impl_.Query(SNMP_PDU_GETNEXT, &list, &errorStatus, &errorIndex));
        if (status) *status = errorStatus;
        return v.Name();
    }

    // Declared before impl_, so it is constructed first and destroyed last.
    testsupport::ScopedMachineRoot root_;  // the agent object reads the trace settings
    CSnmpImpl impl_;
    MemoryTable* rows_ = nullptr;
    MemoryTable* scalars_ = nullptr;
};

// Walks from four starts: the view, a shorter prefix, a name under the view's arc 0, and
// 1.3.6.1.4.1.99999.0.7.7, which sits before the view under the same parent. Each walk must visit
// 12 table objects (columns 1, 2, 3 and 5 times rows 1, 3 and 7) and then 3 scalars. Write-only
// column 4 and the empty table 1.2 contribute nothing.
TEST_F(DispatchTest, WalkAnswersEveryObjectOnceInOrderThenLeavesTheView) {
    std::vector<std::vector<UINT>> expected;
    for (UINT column : {1u, 2u, 3u, 5u})
        for (UINT row : {1u, 3u, 7u}) expected.push_back(Under({1, 1, column, row}));
    for (UINT column : {1u, 2u, 3u}) expected.push_back(Under({2, column, 0}));

    for (const auto& start : {kView, std::vector<UINT>{1, 3, 6, 1}, Under({0, 7}), std::vector<UINT>{1, 3, 6, 1, 4, 1, 99999, 0, 7, 7}}) {
        std::vector<std::vector<UINT>> walked;
        std::vector<UINT> name = start;
        // The 100-step bound stops an agent that never leaves the view; 16 steps (15 objects plus
        // the exit) are enough here.
        for (int step = 0; step < 100; ++step) {
            VarBind v(name);
            SnmpVarBindList list{&v.vb, 1};
            AsnInteger32 status = 0, index = 0;
            ASSERT_TRUE(impl_.Query(SNMP_PDU_GETNEXT, &list, &status, &index));
            ASSERT_EQ(status, SNMP_ERRORSTATUS_NOERROR);
            std::vector<UINT> next = v.Name();
            // Each answer must be strictly greater than the name asked, compared arc by arc as
            // std::vector's operator> does.
            ASSERT_GT(next, name) << OidToDottedString(next);
            name = next;
            // Stops on the view's own name or on 1.3.6.1.4.1.99999.2, the first name past the
            // view; the check after the loop requires the latter.
            if (next == Under({}) || next == std::vector<UINT>{1, 3, 6, 1, 4, 1, 99999, 2}) break;
            // Inside the view, every answer must carry a value rather than ASN_NULL.
            ASSERT_NE(v.vb.value.asnType, ASN_NULL) << OidToDottedString(next);
            walked.push_back(next);
        }
        EXPECT_EQ(name, (std::vector<UINT>{1, 3, 6, 1, 4, 1, 99999, 2}));
        EXPECT_EQ(walked, expected) << "from " << OidToDottedString(start);
    }
}

// Each pair gives the name asked and the name GETNEXT must answer. For example, from Under({1, 1,
// 6}): undeclared column 6 lies past column 5, and table 1.2 has no rows, so the answer is scalar
// 2.1.0.
TEST_F(DispatchTest, GetNextStepsLexicographicallyFromAnyName) {
    struct Case {
        std::vector<UINT> from, next;
    } cases[] = {
        {Under({0}), Under({1, 1, 1, 1})},
        {{1, 3, 6, 1, 4, 1, 99998, 5, 5, 5, 5, 5}, Under({1, 1, 1, 1})},  // before the view, longer than it
        {{1, 3, 6, 1, 4, 1, 99999}, Under({1, 1, 1, 1})},                 // the view's parent
        {{1, 3, 6, 1, 4, 1, 99999, 1, 9, 9}, {1, 3, 6, 1, 4, 1, 99999, 2}},  // after every entry
        {Under({1, 1, 1}), Under({1, 1, 1, 1})},         // column OID
        {Under({1, 1, 1, 2}), Under({1, 1, 1, 3})},      // missing instance
        {Under({1, 1, 1, 7}), Under({1, 1, 2, 1})},      // last row: next column
        {Under({1, 1, 3, 7}), Under({1, 1, 5, 1})},      // write-only column 4 is passed over
        {Under({1, 1, 4}), Under({1, 1, 5, 1})},
        {Under({1, 1, 6}), Under({2, 1, 0})},            // undeclared column, empty table next
        {Under({1, 1, 1, 3, 9}), Under({1, 1, 1, 7})},   // below an instance
        {Under({1, 3}), Under({2, 1, 0})},               // gap between entries
        {Under({2}), Under({2, 1, 0})},
        {Under({2, 2}), Under({2, 2, 0})},               // scalar column OID: its own .0, never an invented name
        {Under({2, 2, 0}), Under({2, 3, 0})},
        {Under({2, 3, 0}), {1, 3, 6, 1, 4, 1, 99999, 2}},
        {{1, 3, 6, 1, 4, 1, 99999, 5}, {1, 3, 6, 1, 4, 1, 99999, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(Next(c.from), c.next) << "from " << OidToDottedString(c.from);
}

// Row 3 is still listed, but its reads return 0, so a GETNEXT from row 1 column 2 lands on row 7.
// After RemoveRow, a name at row 3 no longer exists, yet a GETNEXT from it still steps to the next
// greater instance, 7.
TEST_F(DispatchTest, VanishedAndRemovedInstancesAreSteppedOver) {
    rows_->vanished.insert("3");  // listed, but its string read finds nothing
    EXPECT_EQ(Next(Under({1, 1, 2, 1})), Under({1, 1, 2, 7}));
    rows_->vanished.clear();
    EXPECT_EQ(Next(Under({1, 1, 1, 1})), Under({1, 1, 1, 3}));
    rows_->RemoveRow("3");  // gone between two requests of a walk
    EXPECT_EQ(Next(Under({1, 1, 1, 3})), Under({1, 1, 1, 7}));
    EXPECT_EQ(Next(Under({1, 1, 1, 1})), Under({1, 1, 1, 7}));
}

// A collection whose row 2 is listed but has no record any more (deleted between the listing and the read).
class RowsWithAGap : public CMMDataCollection {
public:
    struct Row : CMMDataElement {
        // Column 1 answers the integer 5; any other column answers the text "x" with result 1,
        // meaning text up to its terminator.
        int GetValue(int column, void* out) override {
            if (column == 1) {
                *static_cast<int32_t*>(out) = 5;
                return 1;
            }
            std::strcpy(static_cast<char*>(out), "x");
            return 1;
        }
    };
    RowsWithAGap() : CMMDataCollection(kSysApplAgentVariant, "gapTable") {}
    // Instances 1, 2 and 3 are listed, but SearchElement gives no record for "2".
    std::unique_ptr<CMMDataElement> SearchElement(const std::string& instanceText, int) override {
        return instanceText == "2" ? nullptr : std::make_unique<Row>();
    }
    int GetAllInstances(MibInstanceList& instances) override {
        for (const char* text : {"1", "2", "3"}) instances.push_back(std::make_unique<CSnmpMibInstance>(text));
        return 1;
    }
};

// Registered by hand at 1.3 because its data is a collection, not a MemoryTable. In both columns,
// a GET of row 2 must answer noSuchName and a GETNEXT from row 1 must reach row 3 with noError. So
// a listed row without a record counts as absent, unlike a vanished MemoryTable row, whose GET
// answers genErr.
TEST_F(DispatchTest, ARowWithoutARecordIsNoInstanceInEveryColumn) {
    std::vector<UINT> relative{1, 3};
    AsnObjectIdentifier oid{static_cast<UINT>(relative.size()), relative.data()};
    auto entry = std::make_unique<CSnmpMibEntry>(&impl_, &oid, std::string_view("gapTable"));
    entry->addSubEntry(1, ACCESS_READ_ONLY, ASN_INTEGER);
    entry->addSubEntry(2, ACCESS_READ_ONLY, ASN_OCTETSTRING);
    impl_.addSnmpEntry(std::move(entry), std::make_unique<RowsWithAGap>());
    for (UINT column : {1u, 2u}) {
        VarBind get(Under({1, 3, column, 2}));
        EXPECT_EQ(impl_.ResolveVarBind(&get.vb, SNMP_PDU_GET), SNMP_ERRORSTATUS_NOSUCHNAME) << "column " << column;
        AsnInteger32 status = -1;
        EXPECT_EQ(Next(Under({1, 3, column, 1}), &status), Under({1, 3, column, 3})) << "column " << column;
        EXPECT_EQ(status, SNMP_ERRORSTATUS_NOERROR);
    }
}

// With version 1, two GETNEXTs list the rows only once. Removing row 3 together with a version
// bump forces a second listing, which no longer has row 3. With no version at all, each of the two
// further requests lists again, giving 4.
TEST_F(DispatchTest, InstancesAreListedAgainOnlyWhenTheirVersionChanges) {
    rows_->version = 1;
    EXPECT_EQ(Next(Under({1, 1, 1, 1})), Under({1, 1, 1, 3}));
    EXPECT_EQ(Next(Under({1, 1, 1, 3})), Under({1, 1, 1, 7}));
    EXPECT_EQ(rows_->listings, 1);
    rows_->RemoveRow("3");
    rows_->version = 2;
    EXPECT_EQ(Next(Under({1, 1, 1, 1})), Under({1, 1, 1, 7}));
    EXPECT_EQ(rows_->listings, 2);
    rows_->version.reset();
    Next(Under({1, 1, 1, 1}));
    Next(Under({1, 1, 1, 1}));
    EXPECT_EQ(rows_->listings, 4) << "without a version every request lists the rows";
}

// One single-varbind case: request code, name, the value type and the number or octets placed in
// the varbind, and the expected status.
struct StatusCase {
    const char* what;
    BYTE code;
    std::vector<UINT> name;
    BYTE type;
    int32_t number;
    std::string octets;
    AsnInteger32 status;
};

// Notable expectations: a SET on a missing instance with the wrong type answers wrongType, not
// noSuchName. A 1024-octet string gets badValue while a 1023-octet one is written. A SET on
// TimeTicks answers genErr, and GETBULK is not handled, so it answers genErr too.
TEST_F(DispatchTest, StatusOfSingleVarbinds) {
    StatusCase cases[] = {
        {"GET value", SNMP_PDU_GET, Under({1, 1, 1, 3}), ASN_NULL, 0, "", SNMP_ERRORSTATUS_NOERROR},
        {"GET undeclared column", SNMP_PDU_GET, Under({1, 1, 6, 1}), ASN_NULL, 0, "", SNMP_ERRORSTATUS_NOSUCHNAME},
        {"GET missing instance", SNMP_PDU_GET, Under({1, 1, 1, 2}), ASN_NULL, 0, "", SNMP_ERRORSTATUS_NOSUCHNAME},
        {"GET column OID", SNMP_PDU_GET, Under({1, 1, 1}), ASN_NULL, 0, "", SNMP_ERRORSTATUS_NOSUCHNAME},
        {"GET write-only", SNMP_PDU_GET, Under({1, 1, 4, 1}), ASN_NULL, 0, "", SNMP_ERRORSTATUS_NOSUCHNAME},
        {"GET outside view", SNMP_PDU_GET, {1, 3, 6, 1, 2}, ASN_NULL, 0, "", SNMP_ERRORSTATUS_NOSUCHNAME},
        {"GET scalar", SNMP_PDU_GET, Under({2, 1, 0}), ASN_NULL, 0, "", SNMP_ERRORSTATUS_NOERROR},
        {"GET scalar other instance", SNMP_PDU_GET, Under({2, 1, 1}), ASN_NULL, 0, "", SNMP_ERRORSTATUS_NOSUCHNAME},
        {"SET read-only", SNMP_PDU_SET, Under({1, 1, 1, 1}), ASN_INTEGER, 5, "", SNMP_ERRORSTATUS_NOSUCHNAME},
        {"SET missing instance", SNMP_PDU_SET, Under({1, 1, 2, 2}), ASN_OCTETSTRING, 0, "x", SNMP_ERRORSTATUS_NOSUCHNAME},
        {"SET missing instance, wrong type", SNMP_PDU_SET, Under({1, 1, 2, 2}), ASN_INTEGER, 5, "", SNMP_ERRORSTATUS_WRONGTYPE},
        {"SET octets on INTEGER", SNMP_PDU_SET, Under({2, 1, 0}), ASN_OCTETSTRING, 0, "5", SNMP_ERRORSTATUS_WRONGTYPE},
        {"SET TimeTicks", SNMP_PDU_SET, Under({1, 1, 5, 1}), ASN_TIMETICKS, 5, "", SNMP_ERRORSTATUS_GENERR},
        {"SET too long", SNMP_PDU_SET, Under({1, 1, 2, 1}), ASN_OCTETSTRING, 0, std::string(1024, 'x'), SNMP_ERRORSTATUS_BADVALUE},
        {"SET longest", SNMP_PDU_SET, Under({1, 1, 2, 1}), ASN_OCTETSTRING, 0, std::string(1023, 'x'), SNMP_ERRORSTATUS_NOERROR},
        {"SET scalar", SNMP_PDU_SET, Under({2, 1, 0}), ASN_INTEGER, 9, "", SNMP_ERRORSTATUS_NOERROR},
        {"unknown request", SNMP_PDU_GETBULK, Under({1, 1, 1, 1}), ASN_NULL, 0, "", SNMP_ERRORSTATUS_GENERR},
    };
    for (const auto& c : cases) {
        VarBind v(c.name);
        v.vb.value.asnType = c.type;
        // The stream points into c.octets without a copy; FALSE marks it as not allocated by the
        // SNMP allocator.
        if (c.type == ASN_OCTETSTRING)
            v.vb.value.asnValue.string = {reinterpret_cast<BYTE*>(const_cast<char*>(c.octets.data())),
                                          static_cast<UINT>(c.octets.size()), FALSE};
        else
            v.vb.value.asnValue.number = c.number;
        EXPECT_EQ(impl_.ResolveVarBind(&v.vb, c.code), c.status) << c.what;
        EXPECT_EQ(v.Name(), c.name) << c.what << ": the name of a GET or SET is never rewritten";
        // Clearing the value leaves ~VarBind only the name to free, since c.octets still owns its
        // buffer.
        if (c.type == ASN_OCTETSTRING) v.vb.value = {};  // the test owns those octets
    }
    // Only the successful SETs leave a trace: the scalar holds 9, and row 1 column 2 ends with the
    // 1023-octet string written after the rejected 1024-octet one.
    EXPECT_EQ(std::get<int32_t>(*scalars_->Find("0", 1)), 9);
    EXPECT_EQ(std::get<std::string>(*rows_->Find("1", 2)), std::string(1023, 'x'));
}

// CheckValue refuses row 1, and under kSysApplAgentVariant the agent answers genErr; the value is
// cleared afterwards because the literal is not heap memory.
TEST_F(DispatchTest, RefusedWriteUsesTheVariantsStatus) {
    rows_->refused.insert("1");
    VarBind v(Under({1, 1, 2, 1}));
    v.vb.value.asnType = ASN_OCTETSTRING;
    v.vb.value.asnValue.string = {reinterpret_cast<BYTE*>(const_cast<char*>("x")), 1, FALSE};
    EXPECT_EQ(impl_.ResolveVarBind(&v.vb, SNMP_PDU_SET), SNMP_ERRORSTATUS_GENERR);
    v.vb.value = {};
}

// With octetCount 0, a read returns 1 and "ab\0cd" is answered as "ab". A count of 11 returns all
// eleven octets, zeros included. The empty string comes back empty but with a non-null stream. A
// count of 1025 answers genErr.
TEST_F(DispatchTest, StringValues) {
    struct Case {
        std::vector<UINT> name;
        int octetCount;  // 0: the table answers 1 (text up to the NUL)
        std::string stored, answered;
        AsnInteger32 status;
    } cases[] = {
        {Under({1, 1, 2, 1}), 0, std::string("ab\0cd", 5), "ab", SNMP_ERRORSTATUS_NOERROR},
        {Under({1, 1, 2, 1}), 11, std::string("\x07\xd4\x03\x0f\x09\x00\x05\x00+\x01\x00", 11),
         std::string("\x07\xd4\x03\x0f\x09\x00\x05\x00+\x01\x00", 11), SNMP_ERRORSTATUS_NOERROR},
        {Under({1, 1, 2, 7}), 0, "", "", SNMP_ERRORSTATUS_NOERROR},
        {Under({1, 1, 2, 1}), 1025, "x", "", SNMP_ERRORSTATUS_GENERR},  // longer than the read buffer
    };
    for (const auto& c : cases) {
        // Cleared on every case, so one case's count never applies to the next.
        rows_->octetCounts.clear();
        if (c.octetCount) rows_->octetCounts[2] = c.octetCount;
        // The instance text is the last arc, so 1 gives "1"; AddRow then replaces that row's
        // values.
        std::string instance = OidToDottedString({c.name.back()});
        rows_->AddRow(instance, {{1, 0}, {2, c.stored}, {3, 0}, {4, 0}, {5, 0}});
        VarBind v(c.name);
        ASSERT_EQ(impl_.ResolveVarBind(&v.vb, SNMP_PDU_GET), c.status);
        if (c.status != SNMP_ERRORSTATUS_NOERROR) continue;
        EXPECT_EQ(v.vb.value.asnType, ASN_OCTETSTRING);
        EXPECT_NE(v.vb.value.asnValue.string.stream, nullptr);
        EXPECT_EQ(v.Text(), c.answered);
    }
    // Uses the octet count of 4 set in the fixture, so the IpAddress comes back with all four
    // octets and the ASN_IPADDRESS type.
    VarBind address(Under({2, 3, 0}));
    ASSERT_EQ(impl_.ResolveVarBind(&address.vb, SNMP_PDU_GET), SNMP_ERRORSTATUS_NOERROR);
    EXPECT_EQ(address.vb.value.asnType, ASN_IPADDRESS);
    EXPECT_EQ(address.Text(), std::string("\x0a\x00\x00\x01", 4));
}

// The second of three GET varbinds names the missing row 2. The expected result is noSuchName at
// the 1-based index 2, with the first varbind answered and the third untouched.
TEST_F(DispatchTest, TheFirstFailingVarbindStopsTheRequest) {
    VarBind binds[3] = {VarBind(Under({1, 1, 1, 1})), VarBind(Under({1, 1, 1, 2})), VarBind(Under({1, 1, 1, 3}))};
    // These are shallow copies, so the VarBind originals are cleared next; otherwise their
    // destructors would free the names a second time.
    SnmpVarBind list[3] = {binds[0].vb, binds[1].vb, binds[2].vb};
    for (auto& b : binds) b.vb = {};  // the list owns them now
    SnmpVarBindList request{list, 3};
    AsnInteger32 status = -1, index = -1;
    EXPECT_TRUE(impl_.Query(SNMP_PDU_GET, &request, &status, &index));
    EXPECT_EQ(status, SNMP_ERRORSTATUS_NOSUCHNAME);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(list[0].value.asnType, ASN_INTEGER);
    EXPECT_EQ(list[2].value.asnType, 0) << "the third varbind is left untouched";
    // Frees the names together with the values the agent filled in.
    for (auto& vb : list) SnmpUtilVarBindFree(&vb);

    // An empty list still returns true and leaves status and index exactly as the caller set them.
    SnmpVarBindList empty{nullptr, 0};
    status = index = -1;
    EXPECT_TRUE(impl_.Query(SNMP_PDU_GET, &empty, &status, &index));
    EXPECT_EQ(status, -1);
    EXPECT_EQ(index, -1);
}

// One varbind of the list: an integer or octets the test owns (handed to the list without being freed).
SnmpVarBind SetVarBind(const std::vector<UINT>& name, BYTE type, int32_t number, const std::string& octets = "") {
    // The name comes from ToOid and is later freed by callers with SnmpUtilOidFree. The octets
    // stay with the caller's string, which must outlive the request.
    SnmpVarBind vb{ToOid(name), {}};
    vb.value.asnType = type;
    if (type == ASN_OCTETSTRING)
        vb.value.asnValue.string = {reinterpret_cast<BYTE*>(const_cast<char*>(octets.data())),
                                    static_cast<UINT>(octets.size()), FALSE};
    else
        vb.value.asnValue.number = number;
    return vb;
}

// Two valid SETs come before each bad third varbind. The request must fail at index 3 with the bad
// varbind's status, and neither earlier target may change (the scalar stays 5, row 1 column 2
// stays "one"). A final two-varbind request shows that the same writes do succeed on their own.
TEST_F(DispatchTest, ASetWithOneBadVarbindWritesNothing) {
    const std::string text = "written";
    const std::string tooLong(1024, 'x');
    struct Case {
        const char* what;
        SnmpVarBind bad;
        AsnInteger32 status;
    } cases[] = {
        {"missing instance", SetVarBind(Under({1, 1, 2, 2}), ASN_OCTETSTRING, 0, text), SNMP_ERRORSTATUS_NOSUCHNAME},
        {"read-only column", SetVarBind(Under({1, 1, 1, 3}), ASN_INTEGER, 4), SNMP_ERRORSTATUS_NOSUCHNAME},
        {"wrong type", SetVarBind(Under({1, 1, 2, 3}), ASN_INTEGER, 4), SNMP_ERRORSTATUS_WRONGTYPE},
        {"too long", SetVarBind(Under({1, 1, 2, 3}), ASN_OCTETSTRING, 0, tooLong), SNMP_ERRORSTATUS_BADVALUE},
        {"refused by the data", SetVarBind(Under({1, 1, 2, 7}), ASN_OCTETSTRING, 0, text), SNMP_ERRORSTATUS_GENERR},
    };
    // Makes the "refused by the data" case fail in CheckValue.
    rows_->refused.insert("7");
    for (auto& c : cases) {
        SnmpVarBind list[3] = {SetVarBind(Under({2, 1, 0}), ASN_INTEGER, 9),
                               SetVarBind(Under({1, 1, 2, 1}), ASN_OCTETSTRING, 0, text), c.bad};
        SnmpVarBindList request{list, 3};
        AsnInteger32 status = 0, index = 0;
        EXPECT_TRUE(impl_.Query(SNMP_PDU_SET, &request, &status, &index));
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(index, 3) << c.what;
        EXPECT_EQ(std::get<int32_t>(*scalars_->Find("0", 1)), 5) << c.what << ": the first varbind is not written";
        EXPECT_EQ(std::get<std::string>(*rows_->Find("1", 2)), "one") << c.what << ": nor the second";
        // Only the names are freed; the values are integers or point into text and tooLong.
        for (auto& vb : list) SnmpUtilOidFree(&vb.name);
    }
    SnmpVarBind list[2] = {SetVarBind(Under({2, 1, 0}), ASN_INTEGER, 9),
                           SetVarBind(Under({1, 1, 2, 1}), ASN_OCTETSTRING, 0, text)};
    SnmpVarBindList request{list, 2};
    AsnInteger32 status = 0, index = 0;
    EXPECT_TRUE(impl_.Query(SNMP_PDU_SET, &request, &status, &index));
    EXPECT_EQ(status, SNMP_ERRORSTATUS_NOERROR);
    EXPECT_EQ(std::get<int32_t>(*scalars_->Find("0", 1)), 9);
    EXPECT_EQ(std::get<std::string>(*rows_->Find("1", 2)), text);
    for (auto& vb : list) SnmpUtilOidFree(&vb.name);
}

// The error status is the request's outcome whatever the caller put there; the index only marks a failure.
TEST_F(DispatchTest, ASuccessfulRequestAnswersNoErrorOverTheCallersStatus) {
    // The caller pre-seeds genErr and index 7. Success must overwrite the status with noError and
    // leave the index at 7. For GETNEXT the varbind moves to 2.2.0, which still succeeds.
    for (BYTE code : {SNMP_PDU_GET, SNMP_PDU_GETNEXT, SNMP_PDU_SET}) {
        SnmpVarBind vb = SetVarBind(Under({2, 1, 0}), ASN_INTEGER, 5);
        SnmpVarBindList list{&vb, 1};
        AsnInteger32 status = SNMP_ERRORSTATUS_GENERR, index = 7;
        EXPECT_TRUE(impl_.Query(code, &list, &status, &index));
        EXPECT_EQ(status, SNMP_ERRORSTATUS_NOERROR) << static_cast<int>(code);
        EXPECT_EQ(index, 7) << static_cast<int>(code);
        SnmpUtilVarBindFree(&vb);
    }
}

// A table whose reads raise, as a data object's own index check does.
class RaisingTable : public MemoryTable {
public:
    using MemoryTable::MemoryTable;
    // Throws on every read, whatever the column or instance.
    int GetValue(int, const std::string&, void*) override { throw std::out_of_range("[INDEXERR] raised"); }
};

// Registered at arc 3, after the scalar group. The exception must become genErr at index 1 instead
// of escaping Query.
TEST_F(DispatchTest, AVarbindWhoseDataRaisesFailsWithGenErr) {
    auto table = std::make_unique<RaisingTable>("raisingTable");
    table->AddRow("1", {{1, 1}});
    Register<CSnmpMibEntry>({3}, std::move(table), {{1, ACCESS_READ_ONLY, ASN_INTEGER}});
    VarBind v(Under({3, 1, 1}));
    SnmpVarBindList list{&v.vb, 1};
    AsnInteger32 status = 0, index = 0;
    EXPECT_TRUE(impl_.Query(SNMP_PDU_GET, &list, &status, &index));
    EXPECT_EQ(status, SNMP_ERRORSTATUS_GENERR);
    EXPECT_EQ(index, 1);
}

// A GETNEXT passes over an object whose value cannot be read now, as a GET of it answers genErr, and over one
// whose data raises; the walk goes on to the next object.
TEST_F(DispatchTest, GetNextPassesOverObjectsWithoutAValueNow) {
    // A listed row whose read finds nothing makes its GET answer genErr. A GETNEXT from row 1
    // instead passes over it to row 7 with noError.
    rows_->vanished.insert("3");
    VarBind get(Under({1, 1, 1, 3}));
    EXPECT_EQ(impl_.ResolveVarBind(&get.vb, SNMP_PDU_GET), SNMP_ERRORSTATUS_GENERR);
    AsnInteger32 status = -1;
    EXPECT_EQ(Next(Under({1, 1, 1, 1}), &status), Under({1, 1, 1, 7}));
    EXPECT_EQ(status, SNMP_ERRORSTATUS_NOERROR);

    auto table = std::make_unique<RaisingTable>("raisingTable");
    table->AddRow("1", {{1, 1}});
    // The raising table's only object is 3.1.1, so a GETNEXT from the last scalar skips it and
    // leaves the view.
    Register<CSnmpMibEntry>({3}, std::move(table), {{1, ACCESS_READ_ONLY, ASN_INTEGER}});
    EXPECT_EQ(Next(Under({2, 3, 0}), &status), (std::vector<UINT>{1, 3, 6, 1, 4, 1, 99999, 2}));
    EXPECT_EQ(status, SNMP_ERRORSTATUS_NOERROR);
}

// Set by the variant hook; it has static storage so the captureless lambda can reach it.
int32_t refusedValue = 0;
// A copy of kLinkAgentVariant whose refusedIntegerSet records the refused value; it is built once,
// before any test runs.
const AgentVariant kNotingLinkAgentVariant = [] {
    AgentVariant variant = kLinkAgentVariant;
    variant.refusedIntegerSet = [](int32_t value) { refusedValue = value; };
    return variant;
}();

class LinkAgentDispatchTest : public DispatchTest {
protected:
    // Reruns the base constructor with this variant, so the view and tables are the same as in
    // DispatchTest.
    LinkAgentDispatchTest() : DispatchTest(kNotingLinkAgentVariant) {}
};

TEST_F(LinkAgentDispatchTest, RefusedWriteIsBadValueAndNoted) {
    VarBind v(Under({2, 1, 0}));
    v.vb.value.asnType = ASN_INTEGER;
    v.vb.value.asnValue.number = 7;
    scalars_->refused.insert("0");
    // Under this variant, a refused integer SET answers badValue, and the hook receives the value
    // 7.
    EXPECT_EQ(impl_.ResolveVarBind(&v.vb, SNMP_PDU_SET), SNMP_ERRORSTATUS_BADVALUE);
    EXPECT_EQ(refusedValue, 7);
}

}  // namespace
}  // namespace snmpfw
