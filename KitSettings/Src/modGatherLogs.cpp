#include "modGatherLogs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "RegistryAPI.h"
#include "modMain.h"
#include "win/base.h"
#include "win/files.h"
#include "win/text.h"

namespace modGatherLogs {

namespace {

namespace fs = std::filesystem;

constexpr char kFolderPrefix[] = "TolvexQuentaOrvikLogs.";

struct Candidate {
    fs::path source;
    std::string name;
};

std::optional<fs::path> hostFolder(const std::string& windowsFolder) {
    if (windowsFolder.empty()) return std::nullopt;
    return win::hostPath(win::toUtf16(windowsFolder));
}

std::string lowerCase(const std::string& text) { return win::toUtf8(win::toLower(win::toUtf16(text))); }

std::string registryText(const char* key, const char* name) {
    return regText(RegistryAPI::QueryRegValue(HKEY_LOCAL_MACHINE, key, name, RegistryAPI::kText, std::string()));
}

std::string systemDirectory() {
    WCHAR folder[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? win::toUtf8(folder) : std::string();
}

// The entries directly in the folder (not subfolders) whose lower-cased name holds one of the words.
void addMatching(const std::string& windowsFolder, std::initializer_list<const char*> words,
                 std::vector<Candidate>& candidates) {
    auto folder = hostFolder(windowsFolder);
    std::error_code error;
    if (!folder || !fs::is_directory(*folder, error)) return;
    for (const auto& entry : fs::directory_iterator(*folder, error)) {
        if (entry.symlink_status(error).type() == fs::file_type::directory) continue;
        std::string name = entry.path().filename().string();
        std::string lower = lowerCase(name);
        for (const char* word : words)
            if (lower.find(word) != std::string::npos) {
                candidates.push_back({entry.path(), name});
                break;
            }
    }
}

std::vector<Candidate> logFiles() {
    std::vector<Candidate> candidates;
    std::string dataSvc = modMain::dataSvcFolder();
    if (!dataSvc.empty()) addMatching(dataSvc + "Logs\\", {"atasvc", "sgagent"}, candidates);

    std::error_code error;
    auto debugLog = hostFolder(systemDirectory() + "\\snmpdbg.log");
    if (debugLog && fs::symlink_status(*debugLog, error).type() != fs::file_type::not_found)
        candidates.push_back({*debugLog, debugLog->filename().string()});

    addMatching(registryText(kLogManagerKey, "Output Path"), {"_datasvc_"}, candidates);

    std::string wizard = modMain::folderOfProgram(registryText(modMain::kWizardKey, "Path"), "\\kitwizard.exe");
    if (!wizard.empty()) addMatching(wizard + "LOGS\\", {"itwizard_"}, candidates);
    return candidates;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Copies the open file's data; the reason when it cannot.
std::optional<std::string> copyData(int in, int out) {
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::strerror(errno);
        if (got == 0) return std::nullopt;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return std::strerror(errno);
            done += put;
        }
    }
}

// Copies one file without following a link at either end; the reason when it cannot (a partial copy is
// removed).
std::optional<std::string> copyFile(const fs::path& source, const fs::path& target) {
    Descriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) return errno == ELOOP ? "a symbolic link, not followed" : std::strerror(errno);
    struct stat status {};
    if (::fstat(in.get(), &status) != 0) return std::strerror(errno);
    if (!S_ISREG(status.st_mode)) return "not a regular file";
    Descriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return std::strerror(errno);
    auto failure = copyData(in.get(), out.get());
    if (failure) ::unlink(target.c_str());
    return failure;
}

}  // namespace

Gathering gatherLogFiles(const Progress& progress) {
    Gathering gathering;
    WCHAR temp[MAX_PATH] = {};
    DWORD length = GetTempPathW(MAX_PATH, temp);
    auto base = length > 0 && length < MAX_PATH ? win::hostPath(temp) : std::nullopt;
    if (!base) {
        gathering.error = "The temporary folder is not known.";
        return gathering;
    }
    std::string pattern = (*base / (std::string(kFolderPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        gathering.error = "Could not create a folder in " + base->string() + ": " + std::strerror(errno);
        return gathering;
    }
    gathering.folder = pattern;

    std::vector<Candidate> candidates = logFiles();
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& file = candidates[i];
        if (progress) progress(i, candidates.size(), file.name);
        fs::path target = gathering.folder / file.name;
        if (auto reason = copyFile(file.source, target))
            gathering.failures.push_back({file.source.string(), *reason});
        else
            gathering.copied.push_back(file.name);
    }
    if (progress) progress(candidates.size(), candidates.size(), std::string());
    return gathering;
}

}  // namespace modGatherLogs
