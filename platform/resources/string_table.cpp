// LoadStringW and LoadStringA over a module's string table.
#include <cstring>

#include "module_resources.h"
#include "win/resources.h"
#include "win/text.h"

namespace {

// Looks up a string by id in the module's resources under LANG_USER_DEFAULT, with find's language
// fallback. holder receives the ResourceFile so the entry the returned view is read from stays
// alive while the caller copies it. On failure the last error is set.
std::optional<std::u16string_view> findString(HINSTANCE module, UINT id,
                                              std::shared_ptr<const win::rsrc::ResourceFile>& holder) {
    holder = win::rsrc::moduleResources(module);
    if (!holder) return std::nullopt;
    auto found = holder->find(win::rsrc::Kind::String, id, LANG_USER_DEFAULT);
    if (!found.entry) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return std::nullopt;
    }
    return win::rsrc::entryText(*found.entry);
}

}  // namespace

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax) {
    if (!buffer || bufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::shared_ptr<const win::rsrc::ResourceFile> holder;
    auto text = findString(module, id, holder);
    if (bufferMax == 0) {
        // The text itself, read-only and not terminated; it lives as long as the module.
        *reinterpret_cast<const WCHAR**>(buffer) = text ? text->data() : nullptr;
        return text ? static_cast<int>(text->size()) : 0;
    }
    // Copies at most bufferMax - 1 units and always writes a terminator: a 10-unit text with
    // bufferMax 5 copies 4. A missing string leaves an empty string and returns 0.
    size_t length = text ? std::min(text->size(), static_cast<size_t>(bufferMax - 1)) : 0;
    if (text) std::memcpy(buffer, text->data(), length * sizeof(WCHAR));
    buffer[length] = u'\0';
    return static_cast<int>(length);
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int bufferMax) {
    if (!buffer || bufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::shared_ptr<const win::rsrc::ResourceFile> holder;
    auto text = findString(module, id, holder);
    std::string narrow = text ? win::toUtf8(*text) : std::string();
    size_t length = std::min(narrow.size(), static_cast<size_t>(bufferMax - 1));
    // With "aé" (61 C3 A9) and bufferMax 3 the cut falls at 2, where A9 is a continuation byte, so
    // only "a" is kept.
    while (length > 0 && length < narrow.size() && (static_cast<unsigned char>(narrow[length]) & 0xC0) == 0x80)
        --length;  // never cut a character in two
    std::memcpy(buffer, narrow.data(), length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}
