/*
 * Writes the snapshot's three parts in order: service states, file sizes and versions, then
 * registry values. writeSnapshot opens the service manager once and passes it to serviceLine for
 * every listed service; fileLine reads each file's size and its version resource; listKey prints
 * each key's values through valueText and then walks its subkeys depth first. Each part follows
 * the order of its list, and every line is written straight to the given stream.
 */
#include "snapshot.h"

#include <cstdio>
#include <vector>

#include "win/files.h"
#include "win/registry.h"
#include "win/resources.h"
#include "win/services.h"
#include "win/text.h"

namespace {

// Known states become a word; any other code is shown as a number, e.g. 8 gives "state 8".
std::string stateName(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED: return "stopped";
        case SERVICE_START_PENDING: return "starting";
        case SERVICE_STOP_PENDING: return "stopping";
        case SERVICE_RUNNING: return "running";
        case SERVICE_CONTINUE_PENDING: return "continuing";
        case SERVICE_PAUSE_PENDING: return "pausing";
        case SERVICE_PAUSED: return "paused";
        default: return "state " + std::to_string(state);
    }
}

// A null manager is handled like a service that cannot be opened, so every service then reads "not
// installed" with the current last error.
std::string serviceLine(SC_HANDLE manager, const std::string& name) {
    SC_HANDLE service = manager ? OpenServiceW(manager, win::toUtf16(name).c_str(), SERVICE_QUERY_STATUS) : nullptr;
    if (!service) return name + ": not installed (error " + std::to_string(GetLastError()) + ")";
    SERVICE_STATUS status{};
    // status starts zeroed, so after a failed query the exit code is 0 and the check below adds
    // nothing.
    std::string line = QueryServiceStatus(service, &status) ? name + ": " + stateName(status.dwCurrentState)
                                                            : name + ": state unreadable (error " + std::to_string(GetLastError()) + ")";
    // Only a stopped service with a nonzero exit code gets one, e.g. "Svc: stopped, exit code 5".
    if (status.dwCurrentState == SERVICE_STOPPED && status.dwWin32ExitCode)
        line += ", exit code " + std::to_string(status.dwWin32ExitCode);
    CloseServiceHandle(service);
    return line;
}

// "a.b.c.d" from the file's version resource; "" when it has none.
std::string fileVersion(const std::u16string& file) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    // Size 0 means there is no readable version resource, and the caller then prints "unknown".
    if (size == 0) return {};
    std::vector<BYTE> block(size);
    void* value = nullptr;
    UINT length = 0;
    // The root value must be at least a whole VS_FIXEDFILEINFO, so the cast below reads only
    // inside the block.
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data()) || !VerQueryValueW(block.data(), u"\\", &value, &length) ||
        length < sizeof(VS_FIXEDFILEINFO))
        return {};
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    char text[64];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(fixed->dwFileVersionMS >> 16),
                  static_cast<unsigned long>(fixed->dwFileVersionMS & 0xFFFF),
                  static_cast<unsigned long>(fixed->dwFileVersionLS >> 16),
                  static_cast<unsigned long>(fixed->dwFileVersionLS & 0xFFFF));
    return text;
}

std::string fileLine(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path file = folder / name;
    std::error_code error;
    // Any error, such as an absent file, reports it as missing, and its version is not looked for.
    const uintmax_t size = std::filesystem::file_size(file, error);
    if (error) return name + ": missing";
    const std::string version = fileVersion(win::windowsPath(file));
    return name + ": " + std::to_string(size) + " bytes, version " + (version.empty() ? "unknown" : version);
}

// text reads UTF-16 code units starting at a given unit; chars counts only whole units, so an odd
// last byte is dropped from string types.
std::string valueText(DWORD type, const BYTE* data, DWORD size) {
    auto text = [&](size_t from, size_t chars) {
        return win::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(data) + from, chars));
    };
    const size_t chars = size / sizeof(char16_t);
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            std::string value = text(0, chars);
            while (!value.empty() && value.back() == '\0') value.pop_back();
            return "\"" + value + "\"";
        }
        case REG_DWORD: {
            DWORD number = 0;
            // The first 4 bytes (fewer if the value is shorter) are read little-endian: bytes 10
            // 27 00 00 give 0x2710, printed as 10000.
            for (DWORD i = std::min<DWORD>(size, 4); i-- > 0;) number = number << 8 | data[i];
            return std::to_string(number);
        }
        case REG_MULTI_SZ: {
            std::string list;
            // Each string runs to the next nul or to the end of the data: "a\0bc\0\0" prints as
            // "a" "bc", each in quotes.
            for (size_t start = 0, end; start < chars; start = end + 1) {
                end = start;
                while (end < chars && reinterpret_cast<const char16_t*>(data)[end] != u'\0') ++end;
                // An empty string, the list's closing double nul, ends the list.
                if (end == start) break;
                list += (list.empty() ? "\"" : " \"") + text(start, end - start) + "\"";
            }
            return list;
        }
        default: {
            std::string bytes;
            char hex[4];
            // Every other type is shown as two lowercase hex digits per byte, e.g. bytes 01 FF
            // give "hex:01ff".
            for (DWORD i = 0; i < size; ++i) {
                std::snprintf(hex, sizeof hex, "%02x", data[i]);
                bytes += hex;
            }
            return "hex:" + bytes;
        }
    }
}

// A key under HKEY_LOCAL_MACHINE that cannot be opened prints "missing" and none of its subkeys
// are listed.
void listKey(std::ostream& out, const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        out << "[" << win::toUtf8(path) << "] missing\n";
        return;
    }
    out << "[" << win::toUtf8(path) << "]\n";
    // One buffer serves every value of the key; it only ever grows.
    std::vector<BYTE> data(65536);
    for (DWORD index = 0;; ++index) {
        WCHAR name[16384];
        DWORD nameLength = 0, type = 0, size = 0;
        LONG status = ERROR_SUCCESS;
        // A value larger than the buffer gives its length: the buffer grows to it and the value is read again.
        for (;;) {
            // Both lengths are reset before each call because the call overwrites them.
            nameLength = 16384;
            size = static_cast<DWORD>(data.size());
            status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &size);
            // The loop also stops on ERROR_MORE_DATA when the data already fits (a name that is
            // too long), so it cannot retry forever.
            if (status != ERROR_MORE_DATA || size <= data.size()) break;
            data.resize(size);
        }
        // The end of the values, or any other failure, ends the value list.
        if (status != ERROR_SUCCESS) break;
        out << "  " << win::toUtf8(std::u16string_view(name, nameLength)) << " = " << valueText(type, data.data(), size) << "\n";
    }
    std::vector<std::u16string> subkeys;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD length = 256;
        // Names longer than 255 characters, or any failure, end the subkey list.
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.emplace_back(name, length);
    }
    // The key is closed before the recursion below, so only one key is open at any time.
    RegCloseKey(key);
    for (const std::u16string& subkey : subkeys) listKey(out, path + u"\\" + subkey);
}

}  // namespace

void writeSnapshot(std::ostream& out, const SnapshotList& list, const std::filesystem::path& folder) {
    out << "Services\n";
    // Headings are written even when a list is empty. The manager is opened only with connect
    // rights, which OpenServiceW needs.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    for (const std::string& name : list.services) out << "  " << serviceLine(manager, name) << "\n";
    if (manager) CloseServiceHandle(manager);
    out << "Versions\n";
    for (const std::string& name : list.versions) out << "  " << fileLine(folder, name) << "\n";
    out << "Registry\n";
    for (const std::string& key : list.registryKeys) listKey(out, win::toUtf16(key));
}
