// The port table over an in-process server: capability flags, the enumerator's contract, fresh snapshots,
// the holder while not connected, and entries when parts of the server fail.
#include <gtest/gtest.h>

#include "KdInterfaceHelper.h"
#include "PortTable.h"
#include "fake_quenta_server.h"
#include "quenta/onbox_cookie.h"
#include "testsupport/scoped_machine_root.h"
#include "win/services.h"
#include "win/sync.h"

namespace {

std::u16string text(BSTR value) {
    std::u16string out = value ? value : u"";
    SysFreeString(value);
    return out;
}

TEST(PortTableEntry, FlagsFromCapabilityBits) {
    struct Case {
        ULONG caps;
        LONG enabled, answerCalls, messageNotification, dialoutMwi, amisDelivery, trapConnection;
    } cases[] = {
        {0x0, 1, 0, 0, 0, 0, 0},        {0x1, 1, 1, 0, 0, 0, 0},        {0x2, 1, 1, 0, 0, 0, 0},
        {0x40, 1, 0, 1, 0, 0, 0},       {0x4, 1, 0, 0, 1, 0, 0},        {0x80, 1, 0, 0, 0, 0, 1},
        {0x200, 1, 0, 0, 0, 1, 0},      {0x80000001, 0, 1, 0, 0, 0, 0}, {0x10000000, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto* entry = win::com::Object<CPortTableEntry>::create();
        entry->AddRef();
        entry->setCaps(c.caps);
        LONG v[6] = {};
        entry->get_Enabled(&v[0]);
        entry->get_AnswerCalls(&v[1]);
        entry->get_MessageNotification(&v[2]);
        entry->get_DialoutMWI(&v[3]);
        entry->get_AMISDelivery(&v[4]);
        entry->get_TRAPConnection(&v[5]);
        const LONG expected[6] = {c.enabled, c.answerCalls, c.messageNotification, c.dialoutMwi, c.amisDelivery,
                                  c.trapConnection};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], expected[i]) << std::hex << c.caps << " flag " << i;
        BSTR objectId = nullptr;
        EXPECT_EQ(entry->get_ObjectId(&objectId), S_OK);
        EXPECT_NE(objectId, nullptr);  // empty, never null
        EXPECT_EQ(text(objectId), u"");
        entry->Release();
    }
}

class PortTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(quenta::ensureOnBoxCookie());
        reinitialize = CreateEventW(nullptr, FALSE, FALSE, u"DataCollector_ReinitializeEvent");
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        helper = std::make_unique<CKdInterfaceHelper>(fake::environment(server, serverState));
        CKdInterfaceHelper::setInstance(helper.get());
        server.ports[1] = fake::Port{u"Busy", 0x201, u"5002", u"Serial"};
    }
    void TearDown() override {
        CKdInterfaceHelper::setInstance(nullptr);
        helper.reset();
        EXPECT_EQ(server.liveObjects, 0);
        CloseHandle(reinitialize);
        CoUninitialize();
    }

    // A new holder's enumerator.
    HRESULT enumerate(IEnumPortTableEntry** out) {
        auto* holder = win::com::Object<CPortTableHolder>::create();
        holder->AddRef();
        HRESULT hr = holder->GetPortTableEnum(out);
        holder->Release();
        return hr;
    }

    testsupport::ScopedMachineRoot root;
    fake::Server server;
    DWORD serverState = SERVICE_RUNNING;
    HANDLE reinitialize = nullptr;
    std::unique_ptr<CKdInterfaceHelper> helper;
};

TEST_F(PortTableTest, EntriesCarryEachPortsTexts) {
    IEnumPortTableEntry* entries = nullptr;
    ASSERT_EQ(enumerate(&entries), S_OK);
    IPortTableEntry* got[5] = {};
    ULONG fetched = 0;
    EXPECT_EQ(entries->Next(5, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 4u);
    LONG number = 0;
    got[1]->get_Number(&number);
    EXPECT_EQ(number, 2);
    BSTR value = nullptr;
    got[1]->get_State(&value);
    EXPECT_EQ(text(value), u"Busy");
    got[1]->get_Extension(&value);
    EXPECT_EQ(text(value), u"5002");
    got[1]->get_Integration(&value);
    EXPECT_EQ(text(value), u"Serial");
    got[0]->get_State(&value);
    EXPECT_EQ(text(value), u"Idle");
    for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
    entries->Release();
}

TEST_F(PortTableTest, EnumeratorContract) {
    server.ports.resize(3);
    IEnumPortTableEntry* entries = nullptr;
    ASSERT_EQ(enumerate(&entries), S_OK);
    IPortTableEntry* got[5] = {};
    ULONG fetched = 0;
    EXPECT_EQ(entries->Next(1, nullptr, &fetched), E_POINTER);
    EXPECT_EQ(entries->Next(2, got, nullptr), E_POINTER);
    EXPECT_EQ(entries->Next(1, got, nullptr), S_OK);
    got[0]->Release();
    EXPECT_EQ(entries->Skip(1), S_OK);
    IEnumPortTableEntry* clone = nullptr;
    ASSERT_EQ(entries->Clone(&clone), S_OK);
    EXPECT_EQ(entries->Clone(nullptr), E_POINTER);
    EXPECT_EQ(entries->Skip(1), S_FALSE);  // onto exactly the end
    EXPECT_EQ(entries->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(entries->Reset(), S_OK);
    EXPECT_EQ(entries->Next(5, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
    EXPECT_EQ(entries->Skip(100), S_FALSE);
    entries->Release();
    // The clone kept the cursor (at port 3) and the data.
    ASSERT_EQ(clone->Next(2, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    LONG number = 0;
    got[0]->get_Number(&number);
    EXPECT_EQ(number, 3);
    got[0]->Release();
    clone->Release();

    server.ports.clear();
    helper->Init();
    ASSERT_EQ(enumerate(&entries), S_OK);
    EXPECT_EQ(entries->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    entries->Release();
}

TEST_F(PortTableTest, EachEnumerationIsAFreshSnapshot) {
    auto* holder = win::com::Object<CPortTableHolder>::create();
    holder->AddRef();
    IEnumPortTableEntry* first = nullptr;
    IEnumPortTableEntry* second = nullptr;
    ASSERT_EQ(holder->GetPortTableEnum(&first), S_OK);
    server.ports[0].state = u"Dialing";
    ASSERT_EQ(holder->GetPortTableEnum(&second), S_OK);
    holder->Release();
    IPortTableEntry* a[4] = {};
    IPortTableEntry* b[4] = {};
    ULONG na = 0, nb = 0;
    first->Next(4, a, &na);
    second->Next(4, b, &nb);
    ASSERT_EQ(na, 4u);
    ASSERT_EQ(nb, 4u);
    EXPECT_NE(a[0], b[0]);
    BSTR value = nullptr;
    a[0]->get_State(&value);
    EXPECT_EQ(text(value), u"Idle");
    b[0]->get_State(&value);
    EXPECT_EQ(text(value), u"Dialing");
    for (int i = 0; i < 4; ++i) {
        a[i]->Release();
        b[i]->Release();
    }
    first->Release();
    second->Release();
}

TEST_F(PortTableTest, NotConnectedGivesFalseAndNoEnumerator) {
    serverState = SERVICE_STOPPED;
    auto* holder = win::com::Object<CPortTableHolder>::create();
    holder->AddRef();
    EXPECT_EQ(holder->Init(), E_FAIL);
    IErrorInfo* error = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &error), S_OK);
    BSTR description = nullptr;
    error->GetDescription(&description);
    EXPECT_EQ(text(description), u"Can't initialize CKdInterfaceHelper");
    error->Release();
    IEnumPortTableEntry* entries = reinterpret_cast<IEnumPortTableEntry*>(0x1);
    EXPECT_EQ(holder->GetPortTableEnum(&entries), S_FALSE);
    EXPECT_EQ(entries, nullptr);
    EXPECT_EQ(holder->InterfaceSupportsErrorInfo(IID_IPortTableHolder), S_OK);
    EXPECT_EQ(holder->InterfaceSupportsErrorInfo(IID_IGlobalData), S_FALSE);
    holder->Release();
}

TEST_F(PortTableTest, FailingPartsLeaveDefinedValues) {
    server.ports[0].capsFails = true;
    server.ports[1].extensionFails = true;
    server.ports[2].stateFails = true;
    for (int round = 0; round < 100; ++round) {  // run under the leak checker: nothing may stay behind
        IEnumPortTableEntry* entries = nullptr;
        ASSERT_EQ(enumerate(&entries), S_OK);
        IPortTableEntry* got[4] = {};
        ULONG fetched = 0;
        entries->Next(4, got, &fetched);
        ASSERT_EQ(fetched, 4u);
        LONG enabled = 0, answers = 1;
        got[0]->get_Enabled(&enabled);
        got[0]->get_AnswerCalls(&answers);
        EXPECT_EQ(enabled, 1);  // caps 0, not what the server left behind
        EXPECT_EQ(answers, 0);
        BSTR value = nullptr;
        got[1]->get_Extension(&value);
        EXPECT_EQ(text(value), u"");
        got[2]->get_State(&value);
        EXPECT_EQ(text(value), u"");
        for (IPortTableEntry* entry : got) entry->Release();
        entries->Release();
    }
    server.portCountFails = true;
    IEnumPortTableEntry* entries = reinterpret_cast<IEnumPortTableEntry*>(0x1);
    EXPECT_EQ(enumerate(&entries), E_FAIL);
    EXPECT_EQ(entries, nullptr);
}

}  // namespace
