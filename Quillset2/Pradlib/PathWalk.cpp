// CPath's folder iterator over the platform's directory search.
#include "Path.h"
#include "win/files.h"

bool CPath::Exists() const {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(text_.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

void CPath::closeSearch() {
    if (findFile_) FindClose(findFile_);
    findFile_ = nullptr;
}

bool CPath::passesFilter(DWORD attributes, std::u16string_view name) const {
    if (filter_ == 0) return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!(attributes & filter_)) return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != (filter_ & FILE_ATTRIBUTE_DIRECTORY)) return false;
    return !(filter_ & FILE_ATTRIBUTE_DIRECTORY) || !name.starts_with(u'.');
}

bool CPath::moveToEntry(std::u16string_view name, bool first) {
    if (!(filter_ & FILE_ATTRIBUTE_DIRECTORY)) return SetNameExtension(name);
    if (first) {
        // The pattern's name and extension give way to the folder, which the path then names itself.
        if (text_.ends_with(u'\\') || text_.ends_with(u'/')) text_.pop_back();
        if (!SetNameExtension(name)) return false;
        text_ += u'\\';
        return true;
    }
    return RemoveLastDirectory() && AppendDirectory(name);
}

bool CPath::FindFirst(DWORD filter) {
    closeSearch();
    filter_ = filter;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(text_.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    findFile_ = search;
    do {
        if (passesFilter(data.dwFileAttributes, data.cFileName)) return moveToEntry(data.cFileName, true);
    } while (FindNextFileW(findFile_, &data));
    return false;
}

bool CPath::FindNext() {
    if (!findFile_) return false;
    WIN32_FIND_DATAW data;
    while (FindNextFileW(findFile_, &data))
        if (passesFilter(data.dwFileAttributes, data.cFileName)) return moveToEntry(data.cFileName, false);
    return false;
}
