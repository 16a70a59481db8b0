#include "DataCollector.h"

#include "Trace.h"

CDataCollector::CDataCollector() : m_logger(log4cxx::Logger::getLogger("CDataCollector")) {}

void CDataCollector::FinalRelease() {
    if (m_globalData) m_globalData->Release();
    m_globalData = nullptr;
}

HRESULT CDataCollector::Start() {
    datasvc::MethodTrace trace(m_logger, "CDataCollector::Start()");
    IGlobalData* globalData = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_GlobalData, nullptr, CLSCTX_ALL, IID_IGlobalData,
                                  reinterpret_cast<void**>(&globalData));
    if (FAILED(hr)) {
        LOG4CXX_ERROR(m_logger, "CoCreateInstance(IGlobalData) failed: hr = " << datasvc::hrText(hr));
        return S_OK;
    }
    if (m_globalData) m_globalData->Release();
    m_globalData = globalData;
    m_globalData->Init();
    return S_OK;
}

HRESULT CDataCollector::Stop() {
    datasvc::MethodTrace trace(m_logger, "CDataCollector::Stop");
    return S_OK;
}

HRESULT CDataCollector::ThreadProc() {
    datasvc::MethodTrace trace(m_logger, "CDataCollector::ThreadProc");
    return S_OK;
}
