// Status and configuration queries.
#include <cstring>
#include <string>
#include <vector>

#include "dependency_list.h"
#include "dependents.h"
#include "fail.h"
#include "sc_handles.h"
#include "service_config.h"
#include "status_record.h"
#include "win/services.h"
#include "win/text.h"

using namespace win::svc;

namespace {

// SERVICE_STATUS_PROCESS begins with the same seven fields as SERVICE_STATUS, so copying its
// leading bytes drops only the process id and the flags.
SERVICE_STATUS plainStatus(const SERVICE_STATUS_PROCESS& status) {
    SERVICE_STATUS plain;
    std::memcpy(&plain, &status, sizeof plain);
    return plain;
}

// Packs strings after a record in a caller's buffer, in the width of the record's strings.
template <class Char>
class StringPacker {
public:
    // The offset starts just past the fixed record or records, so strings land after them and
    // bytes() ends as the total size needed.
    StringPacker(BYTE* buffer, size_t offset) : buffer_(buffer), offset_(offset) {}
    size_t bytes() const { return offset_; }

    // With a null buffer nothing is written and null is returned; only the offset grows. Each
    // string takes its length plus one terminator, plus one more when asked: a WCHAR text of 8
    // units moves the offset by 18 bytes, and an empty dependency list takes 2 units.
    Char* add(std::basic_string_view<Char> text, bool extraTerminator = false) {
        size_t units = text.size() + 1 + (extraTerminator ? 1 : 0);
        Char* place = buffer_ ? reinterpret_cast<Char*>(buffer_ + offset_) : nullptr;
        if (place) {
            std::memcpy(place, text.data(), text.size() * sizeof(Char));
            std::memset(place + text.size(), 0, (units - text.size()) * sizeof(Char));
        }
        offset_ += units * sizeof(Char);
        return place;
    }

private:
    BYTE* buffer_;
    size_t offset_;
};

// Fills a QUERY_SERVICE_CONFIG of either width; with a null buffer only measures.
template <class Config, class Char, class Convert>
size_t packConfig(const ServiceConfig& config, BYTE* buffer, Convert convert) {
    // The same routine measures with a null buffer and fills with a real one, so both passes agree
    // on the size.
    StringPacker<Char> packer(buffer, sizeof(Config));
    auto* record = reinterpret_cast<Config*>(buffer);
    Config filled{};
    filled.dwServiceType = config.type;
    filled.dwStartType = config.startType;
    filled.dwErrorControl = config.errorControl;
    filled.dwTagId = 0;
    auto path = convert(config.imagePath), group = convert(config.loadOrderGroup),
         dependencies = convert(dependencyItems(config)), account = convert(config.objectName),
         display = convert(config.displayName);
    filled.lpBinaryPathName = packer.add(path);
    filled.lpLoadOrderGroup = packer.add(group);
    // A list of terminated names, ended by one more terminator (two for an empty list).
    filled.lpDependencies = packer.add(dependencies, dependencies.empty());
    filled.lpServiceStartName = packer.add(account);
    filled.lpDisplayName = packer.add(display);
    // The record is written after its strings, and only when there is a buffer.
    if (record) *record = filled;
    return packer.bytes();
}

template <class Config, class Char, class Convert>
BOOL queryConfig(SC_HANDLE service, Config* config, DWORD bufferBytes, LPDWORD bytesNeeded, Convert convert) {
    auto object = lookupService(service, SERVICE_QUERY_CONFIG);
    if (!object) return FALSE;
    if (!bytesNeeded) return fail(ERROR_INVALID_ADDRESS);
    auto entry = readServiceConfig(object->name);
    if (!entry) return FALSE;
    // The first pass only measures. *bytesNeeded is set even on success, and the buffer is filled
    // only when it holds the whole size.
    size_t needed = packConfig<Config, Char>(*entry, nullptr, convert);
    *bytesNeeded = static_cast<DWORD>(needed);
    if (!config || bufferBytes < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
    packConfig<Config, Char>(*entry, reinterpret_cast<BYTE*>(config), convert);
    return TRUE;
}

}  // namespace

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, LPBYTE buffer, DWORD bufferBytes,
                          LPDWORD bytesNeeded) {
    auto object = lookupService(service, SERVICE_QUERY_STATUS);
    if (!object) return FALSE;
    if (infoLevel != SC_STATUS_PROCESS_INFO) return fail(ERROR_INVALID_LEVEL);
    if (!bytesNeeded) return fail(ERROR_INVALID_ADDRESS);
    *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    if (!buffer || bufferBytes < sizeof(SERVICE_STATUS_PROCESS)) return fail(ERROR_INSUFFICIENT_BUFFER);
    auto config = readServiceConfig(object->name);
    if (!config) return FALSE;
    auto status = serviceStatus(*config);
    // If serviceStatus fails, FALSE is returned without setting a new error here.
    if (!status) return FALSE;
    std::memcpy(buffer, &*status, sizeof *status);
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
    SERVICE_STATUS_PROCESS full;
    DWORD needed = 0;
    if (!status) return fail(ERROR_INVALID_ADDRESS);
    // Delegates to the extended query with a local full record, so the handle and rights checks
    // are the same.
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&full), sizeof full, &needed))
        return FALSE;
    *status = plainStatus(full);
    return TRUE;
}

BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufferBytes, LPDWORD bytesNeeded) {
    // The wide form packs the stored UTF-16 text as it is.
    return queryConfig<QUERY_SERVICE_CONFIGW, WCHAR>(service, config, bufferBytes, bytesNeeded,
                                                     [](const std::u16string& s) { return s; });
}

BOOL QueryServiceConfigA(SC_HANDLE service, LPQUERY_SERVICE_CONFIGA config, DWORD bufferBytes, LPDWORD bytesNeeded) {
    // The narrow form converts each string to UTF-8 before packing, so its sizes count UTF-8
    // bytes.
    return queryConfig<QUERY_SERVICE_CONFIGA, char>(service, config, bufferBytes, bytesNeeded,
                                                    [](const std::u16string& s) { return win::toUtf8(s); });
}

BOOL EnumDependentServicesW(SC_HANDLE service, DWORD serviceState, LPENUM_SERVICE_STATUSW services,
                            DWORD bufferBytes, LPDWORD bytesNeeded, LPDWORD servicesReturned) {
    auto object = lookupService(service, SERVICE_ENUMERATE_DEPENDENTS);
    if (!object) return FALSE;
    if (!bytesNeeded || !servicesReturned) return fail(ERROR_INVALID_ADDRESS);
    // The state filter must be a nonzero mix of SERVICE_ACTIVE and SERVICE_INACTIVE, with no other
    // bit.
    if (serviceState == 0 || (serviceState & ~SERVICE_STATE_ALL)) return fail(ERROR_INVALID_PARAMETER);
    auto config = readServiceConfig(object->name);
    if (!config) return FALSE;

    std::vector<std::pair<ServiceConfig, SERVICE_STATUS_PROCESS>> chosen;
    for (ServiceConfig& dependent : dependentServices(*config)) {
        auto status = serviceStatus(dependent);
        if (!status) return FALSE;
        // Any state other than stopped counts as active. If one dependent's status cannot be read,
        // the whole call returns FALSE.
        bool active = status->dwCurrentState != SERVICE_STOPPED;
        if ((active && (serviceState & SERVICE_ACTIVE)) || (!active && (serviceState & SERVICE_INACTIVE)))
            chosen.emplace_back(std::move(dependent), *status);
    }
    // Example: one dependent named "A" and shown as "Alpha" needs one ENUM_SERVICE_STATUSW plus 2
    // + 6 WCHARs, which is 16 bytes.
    size_t needed = chosen.size() * sizeof(ENUM_SERVICE_STATUSW);
    for (const auto& [config, status] : chosen)
        needed += (config.name.size() + 1 + config.displayName.size() + 1) * sizeof(WCHAR);
    *bytesNeeded = static_cast<DWORD>(needed);
    *servicesReturned = 0;
    // On a short buffer, *bytesNeeded keeps the total and *servicesReturned stays 0.
    if (!services || bufferBytes < needed) return fail(ERROR_MORE_DATA);

    // The records form an array at the front of the buffer, and the names are packed after the
    // last record.
    StringPacker<WCHAR> packer(reinterpret_cast<BYTE*>(services), chosen.size() * sizeof(ENUM_SERVICE_STATUSW));
    for (size_t i = 0; i < chosen.size(); ++i) {
        services[i].lpServiceName = packer.add(chosen[i].first.name);
        services[i].lpDisplayName = packer.add(chosen[i].first.displayName);
        services[i].ServiceStatus = plainStatus(chosen[i].second);
    }
    *bytesNeeded = 0;
    *servicesReturned = static_cast<DWORD>(chosen.size());
    return TRUE;
}
