// CDataCollector: started by the service's main thread, and again each time the Quenta server comes back;
// its Start connects the GlobalData object. One object per process.
#pragma once

#include <log4cxx/logger.h>

#include "DataSvcInterfaces.h"
#include "win/comobj.h"

class CDataCollector : public win::com::ObjectRoot, public win::com::DispatchImpl<IDataCollector> {
public:
    using Interfaces = win::com::InterfaceList<IDataCollector>;
    using Factory = win::com::SingletonClassFactory<CDataCollector>;

    CDataCollector();
    void FinalRelease();

    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT ThreadProc() override;

private:
    log4cxx::LoggerPtr m_logger;
    IGlobalData* m_globalData = nullptr;
};
