// CoInitialize(Ex), CoUninitialize, CoInitializeSecurity and the per-thread apartment.
#include "apartment.h"

#include <atomic>

#include "win/com.h"
#include "win/sync.h"

namespace win::com {
namespace {

struct ThreadApartment {
    ApartmentKind kind = ApartmentKind::none;
    int initializations = 0;
};
thread_local ThreadApartment thisThread;
// Threads initialised into the multithreaded apartment; while there is one, the process has an MTA
// and every thread that never initialised COM belongs to it implicitly.
std::atomic<int> mtaThreads{0};

}  // namespace

Apartment currentApartment() {
    if (thisThread.kind == ApartmentKind::singleThreaded) return {ApartmentKind::singleThreaded, GetCurrentThreadId()};
    if (thisThread.kind == ApartmentKind::none && mtaThreads.load() > 0) return {ApartmentKind::multiThreaded, 0};
    return {thisThread.kind, 0};
}

void postToApartment(const Apartment& apartment, std::function<void()> work) {
    if (apartment.kind == ApartmentKind::singleThreaded && apartment.threadId != GetCurrentThreadId() &&
        postThreadCallback(apartment.threadId, work))
        return;
    work();
}

}  // namespace win::com

using win::com::ApartmentKind;
using win::com::mtaThreads;
using win::com::thisThread;

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
    ApartmentKind wanted =
        (coInit & COINIT_APARTMENTTHREADED) ? ApartmentKind::singleThreaded : ApartmentKind::multiThreaded;
    if (thisThread.kind != ApartmentKind::none) {
        if (thisThread.kind != wanted) return RPC_E_CHANGED_MODE;
        ++thisThread.initializations;
        return S_FALSE;
    }
    if (wanted == ApartmentKind::singleThreaded && win::messageQueueFd() < 0) return E_OUTOFMEMORY;
    thisThread.kind = wanted;
    thisThread.initializations = 1;
    if (wanted == ApartmentKind::multiThreaded) ++mtaThreads;
    return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    if (thisThread.initializations == 0 || --thisThread.initializations > 0) return;
    if (thisThread.kind == ApartmentKind::multiThreaded) --mtaThreads;
    thisThread.kind = ApartmentKind::none;
}

HRESULT CoInitializeSecurity(void*, LONG, SOLE_AUTHENTICATION_SERVICE*, void*, DWORD, DWORD, void*, DWORD, void*) {
    static std::atomic<bool> initialized{false};
    return initialized.exchange(true) ? RPC_E_TOO_LATE : S_OK;
}
