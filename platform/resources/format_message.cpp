// FormatMessageW and FormatMessageA: message tables of modules, the system table, or a given string.
#include <cstring>
#include <vector>

#include "message_format.h"
#include "module_resources.h"
#include "system_messages.h"
#include "win/resources.h"
#include "win/text.h"

namespace {

using win::rsrc::MessageArguments;

std::optional<std::u16string> messageDefinition(DWORD flags, LPCVOID source, DWORD id, DWORD language, bool narrowCall) {
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (!source) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return std::nullopt;
        }
        return narrowCall ? win::toUtf16(static_cast<const char*>(source))
                          : std::u16string(static_cast<const char16_t*>(source));
    }
    DWORD error = ERROR_MR_MID_NOT_FOUND;
    if (flags & FORMAT_MESSAGE_FROM_HMODULE) {
        if (auto text = win::findModuleMessage(static_cast<HMODULE>(const_cast<void*>(source)), id, language)) return text;
        error = GetLastError();
    }
    if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
        if (auto text = win::rsrc::systemMessage(id)) return std::u16string(*text);
        error = ERROR_MR_MID_NOT_FOUND;
    }
    if (!(flags & (FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM))) error = ERROR_INVALID_PARAMETER;
    SetLastError(error);
    return std::nullopt;
}

// The inserts' values: an argument array as given, or the slots the text uses taken from the va_list.
std::u16string expand(DWORD flags, const std::u16string& text, va_list* arguments, bool narrowCall) {
    if ((flags & FORMAT_MESSAGE_IGNORE_INSERTS) || !arguments)
        return win::rsrc::expandMessage(text, nullptr, flags);
    size_t slots = win::rsrc::argumentSlotsUsed(text);
    std::vector<DWORD_PTR> values;
    if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) {
        auto array = reinterpret_cast<const DWORD_PTR*>(arguments);
        values.assign(array, array + slots);
    } else {
        va_list copy;
        va_copy(copy, *arguments);
        for (size_t i = 0; i < slots; ++i) values.push_back(va_arg(copy, DWORD_PTR));
        va_end(copy);
    }
    MessageArguments args{values, narrowCall};
    return win::rsrc::expandMessage(text, &args, flags);
}

template <class Char>
DWORD deliver(DWORD flags, const std::basic_string<Char>& result, Char* buffer, DWORD size) {
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        size_t count = std::max<size_t>(result.size() + 1, size);
        auto memory = static_cast<Char*>(LocalAlloc(LPTR, count * sizeof(Char)));
        if (!memory) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(memory, result.c_str(), (result.size() + 1) * sizeof(Char));
        *reinterpret_cast<Char**>(buffer) = memory;
    } else {
        if (result.size() + 1 > size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(buffer, result.c_str(), (result.size() + 1) * sizeof(Char));
    }
    return static_cast<DWORD>(result.size());
}

}  // namespace

std::optional<std::u16string> win::findModuleMessage(HMODULE module, DWORD messageId, DWORD languageId) {
    auto resources = rsrc::moduleResources(module);
    if (!resources) return std::nullopt;
    auto found = resources->find(rsrc::Kind::Message, messageId, languageId);
    if (!found.entry) {
        SetLastError(found.otherLanguage ? ERROR_RESOURCE_LANG_NOT_FOUND : ERROR_MR_MID_NOT_FOUND);
        return std::nullopt;
    }
    return std::u16string(rsrc::entryText(*found.entry));
}

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments) {
    auto text = messageDefinition(flags, source, messageId, languageId, false);
    if (!text) return 0;
    auto result = expand(flags, *text, arguments, false);
    return deliver<char16_t>(flags, result, buffer, size);
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments) {
    auto text = messageDefinition(flags, source, messageId, languageId, true);
    if (!text) return 0;
    auto result = expand(flags, *text, arguments, true);
    return deliver<char>(flags, win::toUtf8(result), buffer, size);
}
