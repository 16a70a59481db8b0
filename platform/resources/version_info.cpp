// Version information of files: GetFileVersionInfoSize/GetFileVersionInfo and VerQueryValue.
#include <cstring>

#include "module_resources.h"
#include "version_block.h"
#include "win/files.h"
#include "win/resources.h"
#include "win/text.h"

namespace {

// The version block of a file, or null with the last error set.
std::optional<std::vector<uint8_t>> versionBlockOf(std::u16string_view fileName) {
    auto path = win::hostPath(fileName);
    // Fails with whatever error hostPath left.
    if (!path) return std::nullopt;
    auto resources = win::rsrc::ResourceFile::load(*path);
    if (!resources) {
        // A file that is not a module, such as plain text, reports a missing resource type instead
        // of a bad format.
        if (GetLastError() == ERROR_BAD_EXE_FORMAT) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return std::nullopt;
    }
    // The version resource is id 1, language 0.
    auto found = resources->find(win::rsrc::Kind::Version, 1, 0);
    if (!found.entry) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return std::nullopt;
    }
    const auto& data = found.entry->data;
    // At least 8 bytes are needed before the header's size is read. The declared size must equal
    // the resource's size exactly, or the file counts as having no version block.
    auto size = data.size() >= 8 ? win::rsrc::versionBlockSize(data.data()) : std::nullopt;
    if (!size || *size != data.size()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return std::nullopt;
    }
    // Copied so the block outlives the loaded ResourceFile.
    return std::vector<uint8_t>(data.begin(), data.end());
}

// Folds only ASCII a–z, by subtracting 32; every other unit is compared as is.
bool equalNoCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
               return upper(x) == upper(y);
           });
}

// Validates the block by its header size, then splits subBlock into components. No components (as
// for "\\") gives the fixed info. VarFileInfo\Translation gives the translation array.
// StringFileInfo\key\name gives a string value, wide or narrow by the flag. Every miss clears both
// outputs.
BOOL query(LPCVOID block, std::u16string_view subBlock, LPVOID* buffer, PUINT length, bool narrow) {
    if (!block || !buffer || !length || !win::rsrc::versionBlockSize(block)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto parts = win::pathComponents(subBlock);
    if (parts.empty()) {
        *buffer = const_cast<void*>(win::rsrc::fixedFileInfo(block));
        *length = sizeof(VS_FIXEDFILEINFO);
        return TRUE;
    }
    if (parts.size() == 2 && equalNoCase(parts[0], u"VarFileInfo") && equalNoCase(parts[1], u"Translation")) {
        auto [array, bytes] = win::rsrc::translationArray(block);
        // An empty translation array counts as missing.
        if (bytes > 0) {
            *buffer = const_cast<void*>(array);
            *length = bytes;
            return TRUE;
        }
    } else if (parts.size() == 3 && equalNoCase(parts[0], u"StringFileInfo")) {
        if (auto value = win::rsrc::findVersionValue(block, parts[1], parts[2])) {
            *buffer = narrow ? const_cast<char*>(value->narrow) : static_cast<void*>(const_cast<char16_t*>(value->wide));
            *length = narrow ? value->narrowLength : value->wideLength;
            return TRUE;
        }
    }
    *buffer = nullptr;
    *length = 0;
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
    // Zeroed before anything can fail, so the handle is 0 on every return.
    if (handle) *handle = 0;
    auto block = versionBlockOf(win::view(fileName));
    return block ? static_cast<DWORD>(block->size()) : 0;
}

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
    return GetFileVersionInfoSizeW(win::toUtf16(win::view(fileName)).c_str(), handle);
}

// The handle argument is unused. The block is read from the file again on each call.
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, LPVOID data) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto block = versionBlockOf(win::view(fileName));
    if (!block) return FALSE;
    if (length < block->size()) {  // a cut block could not be queried safely
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Copies exactly the block size; any buffer space beyond it is left untouched.
    std::memcpy(data, block->data(), block->size());
    return TRUE;
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length, LPVOID data) {
    return GetFileVersionInfoW(win::toUtf16(win::view(fileName)).c_str(), handle, length, data);
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) {
    return query(block, win::view(subBlock), buffer, length, false);
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length) {
    // The path is converted from UTF-8, and the narrow flag picks the UTF-8 copy of a string
    // value.
    return query(block, win::toUtf16(win::view(subBlock)), buffer, length, true);
}
