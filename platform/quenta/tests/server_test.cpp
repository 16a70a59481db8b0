// The stand-in as its clients meet it: the service, the gateway's cookie check, the components and their
// per-port objects, the resource loader, the database, and the faults the state file injects.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "quenta/onbox_cookie.h"
#include "quenta/server.h"
#include "quenta/standin.h"
#include "testsupport/scoped_machine_root.h"
#include "win/ado.h"
#include "win/services.h"
#include "win/sync.h"

namespace {

// Holds one interface pointer and releases it when the Ref goes out of scope. out() hands the
// address of p to a creating call, which overwrites p without releasing it, so out() is only used
// while p is null.
template <class I>
struct Ref {
    I* p = nullptr;
    ~Ref() {
        if (p) p->Release();
    }
    I** out() { return &p; }
    I* operator->() const { return p; }
};

// Takes ownership of a returned BSTR: it copies the string, reading null as empty, then frees it.
// Each out string is therefore passed through here exactly once.
std::u16string text(BSTR value) {
    std::u16string out = value ? value : u"";
    SysFreeString(value);
    return out;
}

// A cookie section holding the given bytes, as the caller of the gateway makes it.
struct CookieSection {
    HANDLE handle = nullptr;
    std::u16string name;
    explicit CookieSection(const quenta::OnBoxCookie& bytes) {
        GUID guid{};
        CoCreateGuid(&guid);
        OLECHAR id[40] = {};
        StringFromGUID2(guid, id, 40);
        name = u"Global\\" + std::u16string(id);
        handle = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name.c_str());
        void* view = MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, 16);
        std::memcpy(view, bytes.data(), bytes.size());
        UnmapViewOfFile(view);
    }
    ~CookieSection() { CloseHandle(handle); }
};

class QuentaServer : public ::testing::Test {
protected:
    // Each ASSERT ends SetUp at the first failure. The install must have succeeded and the service
    // must be running before COM is set up and the gateway is made in the out-of-process server.
    void SetUp() override {
        ASSERT_EQ(standIn.installResult(), S_OK);
        ASSERT_TRUE(standIn.start());
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_KdFlGateway, nullptr, CLSCTX_LOCAL_SERVER, IID_IKdFlGateway,
                                   reinterpret_cast<void**>(gateway.out())),
                  S_OK);
    }
    // The gateway is released here, inside the apartment, because the Ref member's destructor
    // would otherwise run after CoUninitialize.
    void TearDown() override {
        if (gateway.p) gateway.p->Release();
        gateway.p = nullptr;
        CoUninitialize();
    }

    // Requests the components named Arbiter and Miu, in that order, through a section holding the
    // given cookie; the section lives only for this call. components is reset first, so a refused
    // call can be checked for VT_EMPTY.
    HRESULT findComponents(const quenta::OnBoxCookie& cookie, VARIANT& components) {
        CookieSection section(cookie);
        VARIANT names{};
        names.vt = VT_ARRAY | VT_BSTR;
        names.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
        LONG i = 0;
        BSTR arbiter = SysAllocString(u"Arbiter"), miu = SysAllocString(u"Miu");
        // SafeArrayPutElement stores its own copy of each BSTR, so the local strings are freed
        // right after.
        SafeArrayPutElement(names.parray, &i, arbiter);
        i = 1;
        SafeArrayPutElement(names.parray, &i, miu);
        SysFreeString(arbiter);
        SysFreeString(miu);
        BSTR name = SysAllocString(section.name.c_str());
        VARIANT context{};
        components = VARIANT{};
        HRESULT hr = gateway->FindFlComponentsEx(name, context, names, &components);
        SysFreeString(name);
        VariantClear(&names);
        return hr;
    }

    // The arbiter's administration and the media interface through the gateway.
    void components(IKdArbiterAdmin** admin, IKdMiuSa** miu) {
        VARIANT found{};
        ASSERT_EQ(findComponents(*quenta::readOnBoxCookie(), found), S_OK);
        ASSERT_EQ(found.vt, VT_ARRAY | VT_UNKNOWN);
        IUnknown* element = nullptr;
        LONG i = 0;
        // The element comes back with a reference added, so it is released once the wanted
        // interface has been obtained from it.
        ASSERT_EQ(SafeArrayGetElement(found.parray, &i, &element), S_OK);
        ASSERT_EQ(element->QueryInterface(IID_IKdArbiterAdmin, reinterpret_cast<void**>(admin)), S_OK);
        element->Release();
        i = 1;
        ASSERT_EQ(SafeArrayGetElement(found.parray, &i, &element), S_OK);
        ASSERT_EQ(element->QueryInterface(IID_IKdMiuSa, reinterpret_cast<void**>(miu)), S_OK);
        element->Release();
        VariantClear(&found);
    }

    testsupport::ScopedMachineRoot root;
    quenta::testing::StandIn standIn;
    Ref<IKdFlGateway> gateway;
};

TEST_F(QuentaServer, GatewayHandsOutComponentsOnlyForTheCookie) {
    VARIANT found{};
    quenta::OnBoxCookie wrong = *quenta::readOnBoxCookie();
    // Flipping the low bit of the last byte gives a cookie that differs from the real one in a
    // single bit.
    wrong[15] ^= 1;
    EXPECT_EQ(findComponents(wrong, found), E_ACCESSDENIED);
    EXPECT_EQ(found.vt, VT_EMPTY);

    BSTR missing = SysAllocString(u"Global\\{00000000-0000-0000-0000-000000000000}");
    VARIANT names{}, context{};
    EXPECT_EQ(gateway->FindFlComponentsEx(missing, context, names, &found), E_ACCESSDENIED);
    SysFreeString(missing);

    ASSERT_EQ(findComponents(*quenta::readOnBoxCookie(), found), S_OK);
    LONG upper = -1;
    SafeArrayGetUBound(found.parray, 1, &upper);
    // An upper bound of 1 means two elements, one for each requested name.
    EXPECT_EQ(upper, 1);
    VariantClear(&found);

    // fault gateway makes a valid cookie look refused, while fault components lets the cookie
    // through but fails the lookup with E_FAIL.
    standIn.setState("fault gateway\n");
    EXPECT_EQ(findComponents(*quenta::readOnBoxCookie(), found), E_ACCESSDENIED);
    standIn.setState("fault components\n");
    EXPECT_EQ(findComponents(*quenta::readOnBoxCookie(), found), E_FAIL);
}

TEST_F(QuentaServer, PortsFollowTheStateFile) {
    // Sets three ports, an idle text, a state and caps for port 2, an extension and integration
    // for port 3, and 48 for figure 5.
    standIn.setState(
        "ports 3\nidle Idle\nport 2 state Busy\nport 2 caps 0x201\nport 3 extension 7003\nport 3 integration Serial\n"
        "figure 5 48\n");
    Ref<IKdArbiterAdmin> admin;
    Ref<IKdMiuSa> miu;
    components(admin.out(), miu.out());
    ULONG ports = 0;
    ASSERT_EQ(admin->PortCount(&ports), S_OK);
    EXPECT_EQ(ports, 3u);
    Ref<IKdPortMonitor> monitor1, monitor2;
    ASSERT_EQ(admin->GetPortMonitor(1, monitor1.out()), S_OK);
    ASSERT_EQ(admin->GetPortMonitor(2, monitor2.out()), S_OK);
    BSTR state = nullptr;
    ASSERT_EQ(monitor1->get_State(&state), S_OK);
    // Port 1 has no state line of its own, and its expected state is the idle line's text.
    EXPECT_EQ(text(state), u"Idle");
    ASSERT_EQ(monitor2->get_State(&state), S_OK);
    EXPECT_EQ(text(state), u"Busy");
    ULONG caps = 0;
    ASSERT_EQ(admin->GetPortCaps(2, &caps), S_OK);
    EXPECT_EQ(caps, 0x201u);
    Ref<IKdPortMonitor> none;
    // 4 is past the 3 ports the state declares, so it is refused.
    EXPECT_EQ(admin->GetPortMonitor(4, none.out()), E_INVALIDARG);

    BSTR extension = nullptr;
    ASSERT_EQ(miu->get_VoiceMailExtension(3, &extension), S_OK);
    EXPECT_EQ(text(extension), u"7003");
    Ref<IKdMiuRegistry> registry;
    ASSERT_EQ(miu->get_MiuRegistry(registry.out()), S_OK);
    Ref<IKdMiuPort> port;
    LONG line = 0;
    BSTR device = nullptr;
    // GetPort also returns the port's line and device name; the device string is freed and the
    // line is not checked.
    ASSERT_EQ(registry->GetPort(3, &line, &device, port.out()), S_OK);
    SysFreeString(device);
    BSTR integration = nullptr;
    ASSERT_EQ(port->get_Integration(&integration), S_OK);
    EXPECT_EQ(text(integration), u"Serial");

    Ref<IKdLicenseFigures> figures;
    // The license figures are reached through QueryInterface on the arbiter administration object,
    // not through the gateway.
    ASSERT_EQ(admin->QueryInterface(IID_IKdLicenseFigures, reinterpret_cast<void**>(figures.out())), S_OK);
    LONG figure = 0;
    ASSERT_EQ(figures->get_Figure(5, &figure), S_OK);
    EXPECT_EQ(figure, 48);

    // The new state applies to objects handed out before it: monitor2 and figures were both
    // obtained under the previous file.
    standIn.setState("ports 5\nfault port-state 2\nfault figures\nfault port-caps 1\n");
    ASSERT_EQ(admin->PortCount(&ports), S_OK);
    EXPECT_EQ(ports, 5u);
    EXPECT_EQ(monitor2->get_State(&state), E_FAIL);
    EXPECT_EQ(admin->GetPortCaps(1, &caps), E_FAIL);
    EXPECT_EQ(figures->get_Figure(5, &figure), E_FAIL);
    standIn.setState("ports 1\n");
    EXPECT_EQ(monitor2->get_State(&state), E_INVALIDARG);  // the port is gone
    standIn.setState("fault miu-registry\n");
    Ref<IKdMiuRegistry> refused;
    EXPECT_EQ(miu->get_MiuRegistry(refused.out()), E_FAIL);
}

TEST_F(QuentaServer, ResourceLoaderGivesTheIdleText) {
    standIn.setState("idle Inactive\n");
    Ref<IKdResLoader> loader;
    ASSERT_EQ(CoCreateInstance(CLSID_KdResLoader, nullptr, CLSCTX_INPROC_SERVER, IID_IKdResLoader,
                               reinterpret_cast<void**>(loader.out())),
              S_OK);
    LONG lang = 0;
    ASSERT_EQ(loader->get_LangId(&lang), S_OK);
    // This state has no lang line, and the loader reports 1033.
    EXPECT_EQ(lang, 1033);
    BSTR module = SysAllocString(u"KdArbiterSvrRes");
    BSTR idle = nullptr;
    // String 101 of the resource module carries the idle text from the state file, while 102 is
    // expected to fail.
    ASSERT_EQ(loader->get_ResString(lang, module, 101, &idle), S_OK);
    EXPECT_EQ(text(idle), u"Inactive");
    EXPECT_TRUE(FAILED(loader->get_ResString(lang, module, 102, &idle)));
    SysFreeString(module);
}

TEST_F(QuentaServer, DatabaseAnswersUntilTheStateTakesItDown) {
    // Opens a new connection on every call, so each attempt meets the server's current state, and
    // counts the rows the query returns. A failure surfaces as a thrown win::ado::Error.
    auto countRows = [] {
        win::ado::Connection connection;
        connection.Open(u"Provider=SQLOLEDb.1;Integrated Security=SSPI;Persist Security Info=False;"
                        u"Initial Catalog=QuentaDb;Data Source=");
        win::ado::Recordset rows;
        rows.Open(u"SELECT vw_GlobalLocation.HomeServer FROM vw_GlobalLocation JOIN vw_GlobalSubscriber ON "
                  u"(vw_GlobalSubscriber.LocationObjectId = vw_GlobalLocation.LocationObjectId) WHERE "
                  u"vw_GlobalLocation.Alias = 'default'",
                  connection);
        int n = 0;
        for (rows.MoveFirst(); !rows.IsEOF(); rows.MoveNext()) ++n;
        return n;
    };
    EXPECT_EQ(countRows(), 1);
    standIn.setState("fault database\n");
    // KdFlMgr applies the state within 100 ms; the limit leaves room for a loaded machine.
    bool down = false;
    // Makes up to 500 attempts 20 ms apart, about 10 s in all, and stops at the first one that
    // throws.
    for (int i = 0; i < 500 && !down; ++i) {
        try {
            countRows();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } catch (const win::ado::Error&) {
            down = true;
        }
    }
    EXPECT_TRUE(down);
    // An empty state clears the fault, and attempts repeat until the query again returns its
    // single row.
    standIn.setState("");
    bool up = false;
    for (int i = 0; i < 500 && !up; ++i) {
        try {
            up = countRows() == 1;
        } catch (const win::ado::Error&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(up);
}

TEST_F(QuentaServer, ServiceStopsWhenTheStateSaysAndComesBack) {
    // Only the state file stops the service here; the test waits for the stopped state instead of
    // calling stop.
    standIn.setState("service stopped\n");
    ASSERT_TRUE(standIn.waitForState(SERVICE_STOPPED));
    BSTR name = SysAllocString(u"x");
    VARIANT names{}, context{}, found{};
    EXPECT_TRUE(FAILED(gateway->FindFlComponentsEx(name, context, names, &found)));  // the server is gone
    SysFreeString(name);
    standIn.setState("");
    ASSERT_TRUE(standIn.start());
    // The old proxy points at the stopped server, so it is released and a new gateway is created
    // from the restarted one. p is cleared first because out() would overwrite it without
    // releasing it.
    gateway.p->Release();
    gateway.p = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KdFlGateway, nullptr, CLSCTX_LOCAL_SERVER, IID_IKdFlGateway,
                               reinterpret_cast<void**>(gateway.out())),
              S_OK);
    ASSERT_EQ(findComponents(*quenta::readOnBoxCookie(), found), S_OK);
    VariantClear(&found);
}

}  // namespace
