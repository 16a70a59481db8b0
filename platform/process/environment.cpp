// Environment strings: %NAME% expansion with the machine's own names ahead of the process environment.
#include <cstdlib>
#include <cstring>
#include <optional>

#include "win/files.h"
#include "win/process.h"
#include "win/text.h"

extern char** environ;

namespace win {

namespace {

std::u16string computerName() {
    WCHAR name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? std::u16string(name, size) : std::u16string();
}

std::optional<std::u16string> machineVariable(std::u16string_view name) {
    static const struct {
        std::u16string_view name;
        std::u16string_view value;
    } fixed[] = {
        {u"SystemRoot", u"C:\\WINDOWS"},       {u"windir", u"C:\\WINDOWS"},
        {u"SystemDrive", u"C:"},               {u"ProgramFiles", u"C:\\Program Files"},
        {u"TEMP", u"C:\\TEMP"},                {u"TMP", u"C:\\TEMP"},
    };
    for (const auto& entry : fixed)
        if (equalNoCase(entry.name, name)) return std::u16string(entry.value);
    if (equalNoCase(name, u"COMPUTERNAME")) return computerName();
    return std::nullopt;
}

std::optional<std::u16string> processVariable(std::u16string_view name) {
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (!equals || equals == *entry) continue;
        if (equalNoCase(toUtf16(std::string_view(*entry, equals - *entry)), name)) return toUtf16(equals + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::u16string> environmentVariable(std::u16string_view name) {
    if (name.empty()) return std::nullopt;
    if (auto value = machineVariable(name)) return value;
    return processVariable(name);
}

std::u16string expandEnvironmentStrings(std::u16string_view text, UnknownVariable unknown) {
    std::u16string result;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find(u'%', i);
        size_t close = open == std::u16string_view::npos ? open : text.find(u'%', open + 1);
        if (close == std::u16string_view::npos) {
            result.append(text.substr(i));
            break;
        }
        result.append(text.substr(i, open - i));
        std::u16string_view name = text.substr(open + 1, close - open - 1);
        if (auto value = environmentVariable(name)) {
            result += *value;
            i = close + 1;
        } else if (unknown == UnknownVariable::Remove) {
            i = close + 1;
        } else {
            // Kept: the '%' stays and the closing one may open the next name.
            result.push_back(u'%');
            result.append(name);
            i = close;
        }
    }
    return result;
}

}  // namespace win

namespace {

template <class Char>
DWORD copyOut(const std::basic_string<Char>& expanded, Char* destination, DWORD size) {
    DWORD needed = static_cast<DWORD>(expanded.size() + 1);
    if (destination && size >= needed) {
        std::copy(expanded.begin(), expanded.end(), destination);
        destination[expanded.size()] = 0;
    }
    return needed;
}

}  // namespace

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return copyOut(win::expandEnvironmentStrings(source), destination, size);
}

DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size) {
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return copyOut(win::toUtf8(win::expandEnvironmentStrings(win::toUtf16(source))), destination, size);
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    auto value = win::environmentVariable(win::view(name));
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    if (!buffer || size < value->size() + 1) return static_cast<DWORD>(value->size() + 1);
    std::copy(value->begin(), value->end(), buffer);
    buffer[value->size()] = 0;
    return static_cast<DWORD>(value->size());
}
