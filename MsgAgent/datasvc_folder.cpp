#include "datasvc_folder.h"

#include <vector>

#include "win/files.h"
#include "win/process.h"
#include "win/services.h"

namespace msgagent {
namespace {

std::optional<std::u16string> DataSvcProgramPath() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return std::nullopt;
    SC_HANDLE service = OpenServiceW(manager, u"DataSvc", SERVICE_QUERY_CONFIG);
    std::optional<std::u16string> program;
    if (service) {
        std::vector<BYTE> buffer(8192);
        DWORD needed = 0;
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed) &&
            config->lpBinaryPathName) {
            std::vector<std::u16string> arguments = win::splitCommandLine(config->lpBinaryPathName);
            if (!arguments.empty()) program = arguments.front();
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return program;
}

}  // namespace

std::optional<std::filesystem::path> FindDataSvcDataFolder() {
    std::optional<std::u16string> program = DataSvcProgramPath();
    if (!program) return std::nullopt;
    std::optional<std::filesystem::path> host = win::hostPath(*program);
    if (!host) return std::nullopt;
    return host->parent_path() / "Data";
}

}  // namespace msgagent
