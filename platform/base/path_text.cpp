// The C runtime's splitting and joining of Windows path text; no file system is involved.
#include <string_view>

#include "win/text.h"

namespace {

bool isSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// Copies at most limit-1 characters and a NUL, to a target that may be null.
void put(WCHAR* target, std::u16string_view text, size_t limit) {
    if (!target) return;
    size_t n = text.size() < limit ? text.size() : limit - 1;
    text.copy(target, n);
    target[n] = 0;
}

}  // namespace

void _wsplitpath(const WCHAR* path, WCHAR* drive, WCHAR* dir, WCHAR* fname, WCHAR* ext) {
    std::u16string_view rest = win::view(path);
    std::u16string_view drivePart;
    if (rest.size() >= 2 && rest[1] == u':') {
        drivePart = rest.substr(0, 2);
        rest.remove_prefix(2);
    }
    size_t lastSeparator = rest.find_last_of(u"\\/");
    std::u16string_view dirPart = lastSeparator == std::u16string_view::npos ? std::u16string_view() : rest.substr(0, lastSeparator + 1);
    rest.remove_prefix(dirPart.size());
    size_t dot = rest.find_last_of(u'.');
    std::u16string_view extPart = dot == std::u16string_view::npos ? std::u16string_view() : rest.substr(dot);
    put(drive, drivePart, _MAX_DRIVE);
    put(dir, dirPart, _MAX_DIR);
    put(fname, rest.substr(0, rest.size() - extPart.size()), _MAX_FNAME);
    put(ext, extPart, _MAX_EXT);
}

void _wmakepath(WCHAR* path, const WCHAR* drive, const WCHAR* dir, const WCHAR* fname, const WCHAR* ext) {
    if (!path) return;
    std::u16string text;
    if (drive && *drive) text = {drive[0], u':'};
    if (dir && *dir) {
        text += dir;
        if (!isSeparator(text.back())) text += u'\\';
    }
    if (fname) text += fname;
    if (ext && *ext) {
        if (*ext != u'.') text += u'.';
        text += ext;
    }
    put(path, text, _MAX_PATH);
}

namespace win {

std::vector<std::u16string_view> pathComponents(std::u16string_view path) {
    std::vector<std::u16string_view> components;
    while (!path.empty()) {
        size_t end = path.find(u'\\');
        std::u16string_view component = path.substr(0, end);
        if (!component.empty()) components.push_back(component);
        if (end == std::u16string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    return components;
}

}  // namespace win
