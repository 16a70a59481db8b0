// A connection read by an STA's thread: it passes requests for the MTA back to the connection's own
// thread, and once the STA's thread has ended, calls on its objects fail instead of hanging. A caller
// calling back to back keeps no other input of the STA waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "../client.h"
#include "../server.h"
#include "test_objects.h"
#include "testsupport/scoped_machine_root.h"
#include "win/sync.h"

namespace {

// The endpoint starts once per process, in the machine root of its first use: one root for every test here.
void useMachineRoot() { static testsupport::ScopedMachineRoot root; }

// Serves Calc from an STA thread of this process until stopped.
class StaThread {
public:
    StaThread() {
        std::promise<DWORD> started;
        thread_ = std::thread([&started] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            {
                win::com::ObjectMap objects({win::com::classEntry<testcom::Calc>(CLSID_Calc)});
                objects.registerClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE);
                started.set_value(GetCurrentThreadId());
                MSG message;
                while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
            }
            CoUninitialize();
        });
        id_ = started.get_future().get();
    }
    ~StaThread() { stop(); }
    DWORD id() const { return id_; }
    void stop() {
        if (!thread_.joinable()) return;
        PostThreadMessageW(id_, WM_QUIT, 0, 0);
        thread_.join();
    }

private:
    std::thread thread_;
    DWORD id_ = 0;
};

ICalc* create(const std::shared_ptr<win::com::Connection>& connection, REFCLSID clsid) {
    IClassFactory* factory = nullptr;
    ICalc* calc = nullptr;
    if (SUCCEEDED(win::com::createRemoteClassFactory(connection, clsid, IID_IClassFactory,
                                                     reinterpret_cast<void**>(&factory)))) {
        factory->CreateInstance(nullptr, IID_ICalc, reinterpret_cast<void**>(&calc));
        factory->Release();
    }
    return calc;
}

TEST(StaConnection, PassesMtaRequestsBackAndFailsOnceTheStaThreadEnds) {
    useMachineRoot();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    win::com::ObjectMap mtaObjects({win::com::classEntry<testcom::Calc>(CLSID_Remote)});
    ASSERT_EQ(mtaObjects.registerClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE), S_OK);
    StaThread sta;
    HRESULT hr = E_FAIL;
    auto connection = win::com::Connection::open(win::com::serverEndpoint(hr), hr);
    ASSERT_TRUE(connection) << hr;
    ICalc* staCalc = create(connection, CLSID_Calc);
    ICalc* mtaCalc = create(connection, CLSID_Remote);
    ASSERT_TRUE(staCalc && mtaCalc);

    for (LONG i = 0; i < 3; ++i) {  // the connection's reading moves between the two threads
        LONG sum = 0;
        EXPECT_EQ(mtaCalc->Add(i, 3, &sum), S_OK);
        EXPECT_EQ(sum, i + 3);
        EXPECT_EQ(staCalc->Add(i, 1, &sum), S_OK);
        EXPECT_EQ(sum, i + 1);
        EXPECT_EQ(staCalc->Add(i, 2, &sum), S_OK);
        EXPECT_EQ(sum, i + 2);
    }

    sta.stop();  // while it reads the connection
    LONG sum = 0;
    EXPECT_EQ(staCalc->Add(1, 1, &sum), RPC_E_DISCONNECTED);
    EXPECT_EQ(mtaCalc->Add(1, 3, &sum), S_OK);  // the connection still serves the MTA
    EXPECT_EQ(sum, 4);
    staCalc->Release();
    mtaCalc->Release();
    mtaObjects.revokeClassObjects();
    CoUninitialize();
}

// The STA serves a request that follows at once without going back to its queue, but only while nothing
// else waits there: a posted callback runs before the caller's next request but one.
TEST(StaConnection, TakesOtherInputBeforeTheNextRequestOfABackToBackCaller) {
    useMachineRoot();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    StaThread sta;
    HRESULT hr = E_FAIL;
    auto connection = win::com::Connection::open(win::com::serverEndpoint(hr), hr);
    ASSERT_TRUE(connection) << hr;
    ICalc* calc = create(connection, CLSID_Calc);
    ASSERT_TRUE(calc);

    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread caller([&] {
        LONG sum = 0;
        while (!stop && calc->Add(1, 2, &sum) == S_OK) ++calls;
    });
    for (int round = 0; round < 20; ++round) {
        for (const int start = calls; calls < start + 10;) std::this_thread::yield();  // calling back to back
        std::promise<int> ran;
        ASSERT_TRUE(win::postThreadCallback(sta.id(), [&ran, &calls] { ran.set_value(calls); }));
        const int posted = calls;  // read after posting: a pause of this thread before it adds no calls
        EXPECT_LE(ran.get_future().get() - posted, 2) << "round " << round;
    }
    stop = true;
    caller.join();
    calc->Release();
    CoUninitialize();
}

// An STA whose loop waits on a handle beside its queue sees the handle set within a batch of requests of a
// caller calling back to back.
TEST(StaConnection, ItsOwnLoopRunsBetweenBatchesOfABackToBackCaller) {
    useMachineRoot();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> calls{0};
    std::promise<DWORD> started;
    std::promise<int> stopSeen;
    std::thread sta([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            win::com::ObjectMap objects({win::com::classEntry<testcom::Calc>(CLSID_Calc)});
            objects.registerClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE);
            started.set_value(GetCurrentThreadId());
            while (MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLPOSTMESSAGE) != WAIT_OBJECT_0) {
                MSG message;
                while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            }
            stopSeen.set_value(calls);
        }
        CoUninitialize();
    });
    started.get_future().get();
    HRESULT hr = E_FAIL;
    auto connection = win::com::Connection::open(win::com::serverEndpoint(hr), hr);
    ASSERT_TRUE(connection) << hr;
    ICalc* calc = create(connection, CLSID_Calc);
    ASSERT_TRUE(calc);
    std::thread caller([&] {
        LONG sum = 0;
        while (calc->Add(1, 2, &sum) == S_OK) ++calls;  // until the STA has gone
    });
    for (int start = calls; calls < start + 100;) std::this_thread::yield();
    SetEvent(stop);
    const int set = calls;  // read after setting: a pause of this thread before it adds no calls
    EXPECT_LE(stopSeen.get_future().get() - set, 40);  // a batch of 32 and the calls in flight
    caller.join();
    sta.join();
    calc->Release();
    CloseHandle(stop);
    CoUninitialize();
}

}  // namespace
