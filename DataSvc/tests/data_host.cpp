// A local server of DataSvc's data classes for the process tests and the benchmark: it serves GlobalData,
// DataCollector and the table holders from its STA, starts the collector, and connects again on the
// reinitialise event, as the service does. It runs until it is killed.
#include "DataCollector.h"
#include "GlobalData.h"
#include "PortTable.h"
#include "QuentaTable.h"
#include "win/sync.h"

int main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    HANDLE reinitialize = CreateEventW(nullptr, TRUE, FALSE, u"DataCollector_ReinitializeEvent");
    win::com::ObjectMap objects({win::com::classEntry<CDataCollector>(CLSID_DataCollector),
                                 win::com::classEntry<CGlobalData>(CLSID_GlobalData),
                                 win::com::classEntry<CPortTableHolder>(CLSID_PortTableHolder),
                                 win::com::classEntry<CQuentaTableHolder>(CLSID_QuentaTableHolder)});
    if (FAILED(objects.registerClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE))) return 2;
    IDataCollector* collector = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DataCollector, nullptr, CLSCTX_ALL, IID_IDataCollector,
                                reinterpret_cast<void**>(&collector))))
        return 3;
    collector->Start();
    for (;;) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return 0;
            DispatchMessageW(&message);
        }
        if (MsgWaitForMultipleObjects(1, &reinitialize, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0) {
            ResetEvent(reinitialize);
            collector->Start();
        }
    }
}
