// CPath's shell folders in their Linux form: the user's XDG folders, and the machine root's Windows
// folders where the desktop has no equivalent or the folder belongs to the machine.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Path.h"
#include "PathErrors.h"
#include "win/files.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;

constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80070057);  // E_INVALIDARG
constexpr char16_t kProfiles[] = u"C:\\Documents and Settings\\";

std::string userName() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_name : std::to_string(::geteuid());
}

fs::path home() {
    if (const char* value = std::getenv("HOME"); value && *value) return value;
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_dir : "/";
}

// An XDG base folder: the variable's absolute path, else the default below the home folder.
fs::path baseFolder(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    return home() / fallback;
}

// The desktop of the user's folders (user-dirs.dirs, "$HOME/..." or an absolute path), else ~/Desktop.
fs::path desktopFolder() {
    std::ifstream dirs(baseFolder("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    constexpr std::string_view key = "XDG_DESKTOP_DIR=\"";
    for (std::string line; std::getline(dirs, line);) {
        if (!line.starts_with(key) || !line.ends_with('"')) continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.starts_with("$HOME/")) return home() / value.substr(6);
        if (value.starts_with('/')) return value;
    }
    return home() / "Desktop";
}

std::optional<std::u16string> locationOf(int folderId) {
    const std::u16string user = kProfiles + win::toUtf16(userName()) + u"\\";
    const std::u16string allUsers = std::u16string(kProfiles) + u"All Users\\";
    switch (folderId) {
        case 0:
        case 16: return win::windowsPath(desktopFolder());
        case 2:
        case 11: return win::windowsPath(baseFolder("XDG_DATA_HOME", ".local/share") / "applications");
        case 7: return win::windowsPath(baseFolder("XDG_CONFIG_HOME", ".config") / "autostart");
        case 6: return user + u"Favorites";
        case 9: return user + u"SendTo";
        case 20: {
            CPath windows;
            if (!windows.SetToWindowsDirectory()) return std::nullopt;
            return windows.GetDriveDirectory() + u"\\Fonts";
        }
        case 22: return allUsers + u"Start Menu";
        case 23: return allUsers + u"Start Menu\\Programs";
        case 25: return allUsers + u"Desktop";
        default: throw COleException(kInvalidArgument);
    }
}

}  // namespace

bool CPath::SetToSpecialFolder(int folderId) {
    auto location = locationOf(folderId);
    return location && !location->empty() && SetDriveDirectory(*location);
}
