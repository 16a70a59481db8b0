// DataSvc's frame: the program entry with its switches, registration and service installation, the
// service control handler, event-log reporting, and Run, the body of the main thread whose message loop
// serves every COM call into the process.
#pragma once

#include <optional>
#include <string>

#include "DataSvcInterfaces.h"
#include "win/comobj.h"
#include "win/services.h"

class CDataSvcModule {
public:
    // The program: registration switches, or the service or plain local server. Returns the exit code.
    int WinMain();

    // Object map, service name (string 100) and the service flag.
    void Init();
    // The service dispatcher in service mode (the flag is cleared when it cannot start), else Run.
    void Start();
    void ServiceMain(DWORD argc, LPWSTR* argv);
    void Handler(DWORD control);
    void SetServiceStatus(DWORD state);
    // Formats a message (at most 255 characters) to the event log in service mode, else to standard output.
    void LogEvent(const WCHAR* format, ...);

    bool IsInstalled();
    bool Install();
    bool Uninstall();
    HRESULT RegisterServer(bool registerTypeLibrary, bool asService);
    HRESULT UnregisterServer();

    void Run();

private:
    void enterProgramFolder();
    void configureLogging();
    void messageLoop(HANDLE reinitializeEvent, IDataCollector* collector);
    void disconnectSingletons();
    void showMessage(const char* text);
    std::u16string modulePath() const;

    std::optional<win::com::ObjectMap> objects_;
    std::u16string serviceName_;
    SERVICE_STATUS_HANDLE statusHandle_ = nullptr;
    SERVICE_STATUS status_{};
    bool service_ = false;
    DWORD mainThread_ = 0;
};

extern CDataSvcModule _Module;
