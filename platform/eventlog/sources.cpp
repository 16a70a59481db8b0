/*
 * Answers questions about the event log keys in the registry. It enumerates the registered logs,
 * finds which log holds a subkey for a source, and maps any spelling of a name to its registered
 * log. It also reads a source's EventMessageFile value, expands it and splits it into paths. Every
 * lookup opens its own read-only key through a scoped handle that closes on destruction, so
 * nothing is cached between calls.
 */
#include "sources.h"

#include "win/process.h"
#include "win/registry.h"

namespace win::evt {
namespace {

constexpr const char16_t* kEventLogKey = u"SYSTEM\\CurrentControlSet\\Services\\EventLog";

// A registry key opened for reading and closed when this goes out of scope; it tests false when
// the open failed.
class Key {
public:
    Key(HKEY parent, const std::u16string& path) {
        if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    ~Key() {
        if (key_) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

private:
    HKEY key_ = nullptr;
};

std::vector<std::u16string> registeredLogs() {
    std::vector<std::u16string> logs;
    Key key(HKEY_LOCAL_MACHINE, kEventLogKey);
    if (!key) return logs;
    // A name longer than this buffer makes RegEnumKeyExW fail for that index; the loop skips it
    // and goes on to the next index.
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        LONG rc = RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_SUCCESS) logs.emplace_back(name, length);
    }
    return logs;
}

bool equalNoCase(std::u16string_view a, std::u16string_view b) {
    // Only ASCII letters are folded, so "SYSTEM" matches "System" but other characters must match
    // exactly.
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
               return upper(x) == upper(y);
           });
}

std::u16string stringValue(HKEY key, const char16_t* name, DWORD& type) {
    DWORD bytes = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    // The query reports a size in bytes; one extra unit is allowed for a value stored without its
    // terminator. For "abc" stored as 8 bytes, the buffer has 5 units, is cut to 4, and the loop
    // below strips the null to leave "abc".
    std::u16string value(bytes / 2 + 1, u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &bytes) != ERROR_SUCCESS)
        return {};
    value.resize(bytes / 2);
    while (!value.empty() && value.back() == u'\0') value.pop_back();
    return value;
}

}  // namespace

std::u16string logOfSource(std::u16string_view source) {
    for (const auto& log : registeredLogs()) {
        // The first log in enumeration order with a subkey for the source wins, and an
        // unregistered source falls back to Application.
        Key key(HKEY_LOCAL_MACHINE, std::u16string(kEventLogKey) + u"\\" + log + u"\\" + std::u16string(source));
        if (key) return log;
    }
    return u"Application";
}

std::u16string logNamed(std::u16string_view name) {
    // The built-in names are matched first, so they resolve even when they are not registered as
    // logs.
    for (const char16_t* builtIn : {u"Application", u"System"})
        if (equalNoCase(name, builtIn)) return builtIn;
    for (const auto& log : registeredLogs())
        if (equalNoCase(name, log)) return log;
    return u"Application";
}

std::vector<std::u16string> eventMessageFiles(std::u16string_view log, std::u16string_view source) {
    std::vector<std::u16string> files;
    Key key(HKEY_LOCAL_MACHINE, std::u16string(kEventLogKey) + u"\\" + std::u16string(log) + u"\\" + std::u16string(source));
    if (!key) return files;
    DWORD type = 0;
    std::u16string value = win::expandEnvironmentStrings(stringValue(key.get(), u"EventMessageFile", type));
    size_t start = 0;
    // An empty value runs once and adds nothing, and empty pieces from ";;" or a trailing ';' are
    // skipped. For example, "a.dll;;b.dll;" yields two files.
    while (start <= value.size()) {
        size_t end = value.find(u';', start);
        if (end == std::u16string::npos) end = value.size();
        if (end > start) files.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return files;
}

}  // namespace win::evt
