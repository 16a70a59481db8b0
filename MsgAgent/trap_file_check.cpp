#include "trap_file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "win/text.h"

namespace msgagent {
namespace {

// Below libxml2's limit of 10,000,000 bytes for one text, so every text of an accepted file loads.
constexpr size_t kMaxTrapFileBytes = 8 << 20;

bool HasTrapFileName(const std::filesystem::path& file) {
    std::u16string name = win::toUpper(win::toUtf16(file.filename().string()));
    return name.size() >= 7 && name.starts_with(u"TRP") && name.ends_with(u".TMP");
}

bool InFolder(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code error;
    auto parent = std::filesystem::canonical(file.parent_path(), error);
    if (error) return false;
    auto expected = std::filesystem::canonical(folder, error);
    return !error && parent == expected;
}

// The file's bytes, opened without following a link; false when it is not a small regular file.
bool ReadSmallRegularFile(const std::filesystem::path& file, std::string& content) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
              static_cast<size_t>(status.st_size) <= kMaxTrapFileBytes;
    if (ok) {
        content.resize(static_cast<size_t>(status.st_size));
        size_t done = 0;
        while (done < content.size()) {
            ssize_t got = ::read(fd, content.data() + done, content.size() - done);
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        content.resize(done);
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool IsReadableTrapFile(const std::filesystem::path& file, const std::filesystem::path& dataFolder) {
    if (!HasTrapFileName(file) || !InFolder(file, dataFolder)) return false;
    std::string content;
    if (!ReadSmallRegularFile(file, content)) return false;
    // DataSvc writes UTF-8; a NUL byte means another encoding, in which the declarations would not show.
    return content.find('\0') == std::string::npos && content.find("<!DOCTYPE") == std::string::npos &&
           content.find("<!ENTITY") == std::string::npos;
}

}  // namespace msgagent
