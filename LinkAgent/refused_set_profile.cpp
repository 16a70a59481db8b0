#include "refused_set_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "win/files.h"
#include "win/registry.h"

namespace linkagent {
namespace {

constexpr char16_t kAgentKey[] = u"SOFTWARE\\Tolvex Systems, Inc.\\SnmpNBRAgent\\CurrentVersion";
constexpr std::string_view kProfile = "[nbr]\r\nint value=returning error\r\n";

}  // namespace

std::optional<std::filesystem::path> AgentFolder() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgentKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, bytes = 0;
    LONG status = RegQueryValueExW(key, u"Pathname", nullptr, &type, nullptr, &bytes);
    std::u16string pathname(bytes / sizeof(char16_t) + 1, u'\0');
    if (status == ERROR_SUCCESS && type == REG_SZ)
        status = RegQueryValueExW(key, u"Pathname", nullptr, &type, reinterpret_cast<BYTE*>(pathname.data()), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    pathname.resize(std::char_traits<char16_t>::length(pathname.c_str()));
    std::optional<std::filesystem::path> library = win::hostPath(pathname);
    if (!library) return std::nullopt;
    return library->parent_path();
}

bool WriteRefusedSetProfile(const std::filesystem::path& folder) {
    std::filesystem::path file = folder / "apocalypse";
    win::UniqueFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    struct stat status {};
    if (!fd || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if (fchmod(fd.get(), 0600) != 0 || ftruncate(fd.get(), 0) != 0) return false;
    return write(fd.get(), kProfile.data(), kProfile.size()) == static_cast<ssize_t>(kProfile.size());
}

void NoteRefusedIntegerSet(int32_t) {
    if (std::optional<std::filesystem::path> folder = AgentFolder()) WriteRefusedSetProfile(*folder);
}

}  // namespace linkagent
