// An in-process Quenta server for DataSvc's unit tests: ports, results and faults set by the test, and the
// calls it saw counted.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "KdInterfaceHelper.h"
#include "quenta/server.h"
#include "win/comobj.h"

namespace fake {

struct Port {
    std::u16string state = u"Idle";
    ULONG caps = 0x3;
    std::u16string extension = u"100";
    std::u16string integration = u"Analog";
    bool stateFails = false;
    bool capsFails = false;
    bool extensionFails = false;
};

// How FindFlComponentsEx answers when it succeeds.
enum class Components { normal, oneElement, variantArray, nullArbiter, arbiterWithoutAdmin, nullAdmin, nullMiu };

struct Server {
    std::vector<Port> ports = std::vector<Port>(4);
    int findFailures = 0;  // calls that fail before one succeeds; -1: all fail
    HRESULT findFailure = E_FAIL;
    Components components = Components::normal;
    int registryFailures = 0;
    bool nullRegistry = false;
    bool portCountFails = false;
    ULONG extraPortCount = 0;  // PortCount reports this many more ports than there are monitors
    std::vector<LONG> figures = std::vector<LONG>(16, 0);
    bool figuresFail = false;

    std::atomic<int> findCalls{0};
    std::atomic<int> registryCalls{0};
    std::atomic<int> portCountCalls{0};
    std::atomic<int> figureCalls{0};
    std::atomic<int> liveObjects{0};
    std::atomic<DWORD> lastReleaseThread{0};
};

// The gateway of a server; the server must outlive every object.
HRESULT createGateway(Server& server, IKdFlGateway** gateway);

// An interface helper's environment over the server: KdFlMgr reads serverState, retries do not wait and the
// monitor thread does not poll while a test runs. Both must outlive the helper.
CKdInterfaceHelper::Environment environment(Server& server, const DWORD& serverState);

}  // namespace fake
