/*
 * Implements the log manager's calls by turning each into one text line appended to ZiVezUzi.log,
 * in the folder the registry names or a default one. Each method formats its own arguments, and
 * appendLine prefixes a UTC time stamp and the process id. The file is opened, written once and
 * closed on every call, so no handle is held between calls.
 */
#include "log_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "win/files.h"
#include "win/registry.h"
#include "win/text.h"

namespace quenta {
namespace {

const WCHAR kDefaultOutputPath[] = u"C:\\Program Files\\Keldrin\\ZiVezUzi\\Logs";

// The folder named by "Output Path" of the log manager's key, or the default one.
std::u16string outputFolder() {
    HKEY key = nullptr;
    std::u16string folder = kDefaultOutputPath;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Keldrin\\ZiVezUzi\\1.0", 0, KEY_QUERY_VALUE, &key) ==
        ERROR_SUCCESS) {
        // One character more than the size passed below, so the zero-filled last slot ends the
        // text even when the stored value has no terminator.
        WCHAR text[MAX_PATH + 1] = {};
        DWORD bytes = MAX_PATH * sizeof(WCHAR), type = 0;
        // An empty value, or one that isn't REG_SZ, keeps the default folder.
        if (RegQueryValueExW(key, u"Output Path", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) ==
                ERROR_SUCCESS &&
            type == REG_SZ && text[0])
            folder = text;
        RegCloseKey(key);
    }
    return folder;
}

HRESULT appendLine(const std::u16string& entry) {
    auto folder = win::hostPath(outputFolder());
    if (!folder) return HRESULT_FROM_WIN32(GetLastError());
    std::error_code error;
    // Errors are ignored here; a folder that still doesn't exist makes open fail and the call
    // return E_FAIL.
    std::filesystem::create_directories(*folder, error);
    time_t now = time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const std::string line = std::string(stamp) + " " + std::to_string(getpid()) + " " + win::toUtf8(entry) + "\n";
    int fd = open((*folder / "ZiVezUzi.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) return E_FAIL;
    // A short write returns E_FAIL even though part of the line may already be in the file.
    bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());  // one append per line
    close(fd);
    return written ? S_OK : E_FAIL;
}

// Joins a one-dimensional BSTR array with '|' inside brackets, so {"a","b"} gives "[a|b]"; any
// other VARIANT gives "[]".
std::u16string stringsOf(const VARIANT& strings) {
    std::u16string text = u"[";
    if (strings.vt == (VT_ARRAY | VT_BSTR) && strings.parray && strings.parray->cDims == 1) {
        auto* elements = static_cast<BSTR*>(strings.parray->pvData);
        for (ULONG i = 0; i < strings.parray->rgsabound[0].cElements; ++i)
            text += (i ? u"|" : u"") + std::u16string(win::view(elements[i]));
    }
    return text + u"]";
}

// For example, source "App", category 3, id 7 and strings {"x"} through LogInfoEvent give the
// entry "LogInfoEvent: App category 3 id 7 [x]".
HRESULT logEvent(const char16_t* method, BSTR source, LONG category, LONG eventId, const VARIANT& strings) {
    return appendLine(std::u16string(method) + u": " + std::u16string(win::view(source)) +
                      win::format(u" category %ld id %ld ", category, eventId) + stringsOf(strings));
}

}  // namespace

HRESULT LogManager::WriteSimpleDiagnostic(LONG level, LONG mask, BSTR text, LONG flags) {
    return appendLine(win::format(u"WriteSimpleDiagnostic(%ld, %ld, %ld): ", level, mask, flags) +
                      std::u16string(win::view(text)));
}

HRESULT LogManager::LogInfoEvent(BSTR source, LONG category, LONG eventId, VARIANT strings) {
    return logEvent(u"LogInfoEvent", source, category, eventId, strings);
}

HRESULT LogManager::LogWarningEvent(BSTR source, LONG category, LONG eventId, VARIANT strings) {
    return logEvent(u"LogWarningEvent", source, category, eventId, strings);
}

HRESULT LogManager::LogErrorEvent(BSTR source, LONG category, LONG eventId, VARIANT strings) {
    return logEvent(u"LogErrorEvent", source, category, eventId, strings);
}

}  // namespace quenta
