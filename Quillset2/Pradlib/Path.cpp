// CPath's text: taking a path apart into drive, folder, name and extension and putting it together.
#include "Path.h"

#include <cstdlib>

#include "DebugTrace.h"
#include "win/files.h"
#include "win/text.h"

namespace {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The length _wmakepath gives for the parts, so that a text longer than MAX_PATH is refused, not cut.
size_t joinedLength(std::u16string_view drive, std::u16string_view folder, std::u16string_view name,
                    std::u16string_view extension) {
    size_t length = (drive.empty() ? 0 : 2) + folder.size() + name.size();
    if (!folder.empty() && !isSeparator(folder.back())) ++length;
    if (!extension.empty()) length += extension.size() + (extension.front() == u'.' ? 0 : 1);
    return length;
}

std::u16string join(std::u16string_view drive, std::u16string_view folder, std::u16string_view name,
                    std::u16string_view extension) {
    WCHAR path[MAX_PATH];
    std::u16string d(drive), f(folder), n(name), e(extension);
    _wmakepath(path, d.c_str(), f.c_str(), n.c_str(), e.c_str());
    return path;
}

// "\\server\share": two backslashes, a server, one separator and a share.
bool isUncDrive(std::u16string_view drive) {
    if (!drive.starts_with(u"\\\\")) return false;
    size_t server = drive.find_first_of(u"\\/", 2);
    return server != drive.npos && server > 2 && server + 1 < drive.size() &&
           drive.find_first_of(u"\\/", server + 1) == drive.npos;
}

}  // namespace

CPath& CPath::operator=(const CPath& other) {
    if (this != &other) text_ = other.text_;
    return *this;
}

CPath& CPath::operator=(std::u16string_view text) {
    text_ = text;
    return *this;
}

CPath::~CPath() { closeSearch(); }

bool CPath::operator==(const CPath& other) const { return win::equalNoCase(GetFullPath(), other.GetFullPath()); }

void CPath::GetComponents(std::u16string* drive, std::u16string* folder, std::u16string* name,
                          std::u16string* extension) const {
    std::u16string_view text = text_;
    std::u16string unc;
    std::u16string splitText;
    if (IsUNCPath()) {
        // The server and share are the drive; the rest is split as a path on the drive "x:".
        size_t server = text.find_first_of(u"\\/", 2);
        size_t share = server == text.npos ? text.npos : text.find_first_of(u"\\/", server + 1);
        unc = text.substr(0, share);
        if (!isUncDrive(unc)) Trace("CPath::GetComponents() could not parse badly formed UNC path\n");
        splitText = u"x:" + std::u16string(share == text.npos ? std::u16string_view() : text.substr(share));
    } else {
        splitText = text;
    }
    WCHAR d[_MAX_DRIVE], f[_MAX_DIR], n[_MAX_FNAME], e[_MAX_EXT];
    _wsplitpath(splitText.c_str(), d, f, n, e);
    std::u16string folderPart = f;
    if (folderPart.size() > 1 && isSeparator(folderPart.back())) folderPart.pop_back();
    if (drive) *drive = IsUNCPath() ? unc : std::u16string(d[0] ? std::u16string_view(d, 1) : std::u16string_view());
    if (folder) *folder = folderPart;
    if (name) *name = n;
    if (extension) *extension = e[0] == u'.' ? std::u16string(e + 1) : std::u16string(e);
}

bool CPath::SetComponents(std::u16string_view drive, std::u16string_view folder, std::u16string_view name,
                          std::u16string_view extension) {
    bool unc = drive.starts_with(u"\\\\");
    if (unc && !isUncDrive(drive)) {
        Trace("CPath::SetComponents() failed to set UNC drive\n");
        return false;
    }
    std::u16string_view letter = unc ? std::u16string_view(u"x") : drive;
    std::u16string uncFolder;
    if (unc && !folder.empty() && !isSeparator(folder.front())) {
        uncFolder = u"\\" + std::u16string(folder);  // one backslash between the share and the folder
        folder = uncFolder;
    }
    size_t length = joinedLength(letter, folder, name, extension);
    if (unc) length = length - 2 + drive.size();
    if (length >= MAX_PATH) return false;
    std::u16string text = join(letter, folder, name, extension);
    if (unc) text = std::u16string(drive) + text.substr(2);
    text_ = std::move(text);
    return true;
}

std::u16string CPath::GetDrive() const {
    std::u16string drive;
    GetComponents(&drive, nullptr, nullptr, nullptr);
    return drive;
}

std::u16string CPath::GetDirectory() const {
    std::u16string folder;
    GetComponents(nullptr, &folder, nullptr, nullptr);
    return folder;
}

std::u16string CPath::GetName() const {
    std::u16string name;
    GetComponents(nullptr, nullptr, &name, nullptr);
    return name;
}

std::u16string CPath::GetExtension() const {
    std::u16string extension;
    GetComponents(nullptr, nullptr, nullptr, &extension);
    return extension;
}

std::u16string CPath::GetDriveDirectory() const {
    std::u16string drive, folder;
    GetComponents(&drive, &folder, nullptr, nullptr);
    if (IsUNCPath()) return drive + folder;
    if (drive.empty()) return {};
    return drive + u":" + folder;
}

std::u16string CPath::GetNameExtension() const {
    std::u16string name, extension;
    GetComponents(nullptr, nullptr, &name, &extension);
    return extension.empty() ? name : name + u"." + extension;
}

bool CPath::SetDriveDirectory(std::u16string_view text) {
    std::u16string name, extension;
    GetComponents(nullptr, nullptr, &name, &extension);
    std::u16string location(text);
    if (location.empty() || !isSeparator(location.back())) location += u'\\';
    // The drive and folder are the text's own; name and extension are put behind it.
    CPath folder(location);
    std::u16string drive, directory;
    folder.GetComponents(&drive, &directory, nullptr, nullptr);
    return SetComponents(drive, directory, name, extension);
}

bool CPath::SetDirectory(std::u16string_view text, bool leadingBackslash) {
    std::u16string drive, name, extension;
    GetComponents(&drive, nullptr, &name, &extension);
    std::u16string folder(text);
    if (leadingBackslash && (folder.empty() || !isSeparator(folder.front()))) folder.insert(0, 1, u'\\');
    if (folder.empty() || !isSeparator(folder.back())) folder += u'\\';
    return SetComponents(drive, folder, name, extension);
}

bool CPath::SetName(std::u16string_view name) {
    std::u16string drive, folder, extension;
    GetComponents(&drive, &folder, nullptr, &extension);
    return SetComponents(drive, folder, name, extension);
}

bool CPath::SetExtension(std::u16string_view extension) {
    std::u16string drive, folder, name;
    GetComponents(&drive, &folder, &name, nullptr);
    return SetComponents(drive, folder, name, extension);
}

bool CPath::SetNameExtension(std::u16string_view text) {
    std::u16string drive, folder;
    GetComponents(&drive, &folder, nullptr, nullptr);
    return SetComponents(drive, folder, text, {});
}

bool CPath::AppendDirectory(std::u16string_view text) {
    if (text.empty()) return true;
    std::u16string drive, folder, name, extension;
    GetComponents(&drive, &folder, &name, &extension);
    std::u16string added(text);
    if (isSeparator(added.front())) added.erase(0, 1);
    if (added.empty() || !isSeparator(added.back())) added += u'\\';
    if (!folder.empty() && !isSeparator(folder.back())) folder += u'\\';
    return SetComponents(drive, folder + added, name, extension);
}

bool CPath::RemoveLastDirectory(std::u16string* removed) {
    if (removed) removed->clear();
    std::u16string folder = GetDirectory();
    if (folder.empty() || folder == u"\\" || folder == u"/") return false;
    size_t last = folder.find_last_of(u"\\/");
    std::u16string component = folder.substr(last == folder.npos ? 0 : last + 1);
    std::u16string rest = last == folder.npos ? std::u16string() : folder.substr(0, last + 1);
    std::u16string drive, name, extension;
    GetComponents(&drive, nullptr, &name, &extension);
    if (!SetComponents(drive, rest, name, extension)) return false;
    if (removed) *removed = component;
    return true;
}

std::u16string CPath::GetFullPath() const {
    WCHAR full[MAX_PATH];
    if (!_wfullpath(full, text_.c_str(), MAX_PATH)) return {};
    return full;
}

bool CPath::MakeFullPath() {
    std::u16string full = GetFullPath();
    if (full.empty()) return false;
    text_ = std::move(full);
    return true;
}

std::u16string CPath::GetShortPath() const {
    std::u16string full = GetFullPath();
    WCHAR shortPath[MAX_PATH];
    DWORD length = GetShortPathNameW(full.c_str(), shortPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return shortPath;
}
