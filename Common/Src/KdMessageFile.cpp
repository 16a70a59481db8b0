// Message files: mapped as data (never run) and only from an absolute path.
#include <string>

#include "KdEventLog.h"
#include "KdRegKey.h"
#include "win/resources.h"
#include "win/text.h"

namespace {

bool isAbsoluteWindowsPath(const WCHAR* path) {
    // Only the drive-letter form is accepted. UNC and relative paths are rejected, as is null.
    return path && path[0] && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

HMODULE loadAsData(const WCHAR* path) {
    if (!isAbsoluteWindowsPath(path)) return nullptr;
    // LOAD_LIBRARY_AS_DATAFILE maps the file for its resources without running any of its code.
    return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

CKdString registeredFile(CKdRegKey& key, const WCHAR* value) {
    BSTR text = nullptr;
    // A missing value gives an empty name, which loadAsData then rejects.
    if (key.GetString(value, &text, true, true) != ERROR_SUCCESS) return CKdString();
    CKdString result;
    result.Attach(text);
    return result;
}

}  // namespace

CKdMessageFile::CKdMessageFile(const WCHAR* name) : m_name(name) { Load(); }

CKdMessageFile::~CKdMessageFile() { Unload(); }

HMODULE CKdMessageFile::Load() {
    // When either module is already loaded, nothing is reloaded and the result is null rather than
    // the handle.
    if (m_eventModule || m_categoryModule) return nullptr;
    // A name containing "." is taken as the message file's own path, with no registry lookup.
    if (m_name.Find(u'.') >= 0) {
        m_eventModule = loadAsData(m_name.c_str());
        return m_eventModule;
    }
    CKdRegKey key(HKEY_LOCAL_MACHINE,
                  (CKdString(u"System\\CurrentControlSet\\Services\\EventLog\\Application\\") + m_name).c_str(), true);
    CKdString eventFile = registeredFile(key, u"EventMessageFile");
    CKdString categoryFile = registeredFile(key, u"CategoryMessageFile");
    m_eventModule = loadAsData(eventFile.c_str());
    // The category file is loaded separately only when its path text differs from the event
    // file's. Otherwise category lookups fall back to the event module.
    if (!categoryFile.IsEmpty() && win::view(categoryFile.c_str()) != win::view(eventFile.c_str()))
        m_categoryModule = loadAsData(categoryFile.c_str());
    return m_eventModule;
}

void CKdMessageFile::Unload() {
    if (m_eventModule) FreeLibrary(m_eventModule);
    if (m_categoryModule) FreeLibrary(m_categoryModule);
    m_eventModule = m_categoryModule = nullptr;
}

CKdString CKdMessageFile::GetMessageText(DWORD messageId, std::span<const DWORD_PTR> arguments, bool category) const {
    HMODULE module = (category && m_categoryModule) ? m_categoryModule : m_eventModule;
    if (!module) return CKdString();
    auto text = win::findModuleMessage(module, messageId, LANG_USER_DEFAULT);
    if (!text) return CKdString();
    // Inserts beyond the arguments given stay as written.
    std::u16string formatted = win::formatMessageText(*text, arguments, FORMAT_MESSAGE_MAX_WIDTH_MASK);
    // A message that formats to nothing gives a null string, the same as a missing one.
    return formatted.empty() ? CKdString() : CKdString(formatted.c_str());
}
