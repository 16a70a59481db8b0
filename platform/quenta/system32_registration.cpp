/*
 * Runs a registration script with LIBRARY replaced by a path in the system directory, built from
 * the file name of the module win::moduleOf finds for the script. If the name or the directory
 * cannot be read, the result is E_FAIL.
 */
#include "quenta/system32_registration.h"

#include "win/files.h"

#include <string>

namespace quenta {
namespace {

std::u16string system32PathOf(HMODULE library) {
    WCHAR module[MAX_PATH], folder[MAX_PATH];
    if (!GetModuleFileNameW(library, module, MAX_PATH) || !GetSystemDirectoryW(folder, MAX_PATH)) return {};
    std::u16string_view path(module);
    // When the path has no backslash, find_last_of gives npos, and npos + 1 wraps to 0, so the
    // whole name is kept.
    return std::u16string(folder) + u"\\" + std::u16string(path.substr(path.find_last_of(u'\\') + 1));
}

}  // namespace

HRESULT runSystem32LibraryScript(const char16_t* script, bool install) {
    std::u16string library = system32PathOf(win::moduleOf(script));
    if (library.empty()) return E_FAIL;
    win::com::Registrar registrar;
    registrar.addReplacement(u"LIBRARY", library);
    return install ? registrar.registerScript(script) : registrar.unregisterScript(script);
}

}  // namespace quenta
