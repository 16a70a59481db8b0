#include "process_snapshot.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

namespace win::pdh {
namespace {

constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD

std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fields of <pid>/stat after the command: field 3 (state) is fields[0].
struct StatFields {
    std::string comm;
    std::vector<std::string> fields;
};

std::optional<StatFields> readStat(const std::filesystem::path& processFolder) {
    std::optional<std::string> text = readFile(processFolder / "stat");
    if (!text) return std::nullopt;
    size_t open = text->find('('), close = text->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    StatFields stat{text->substr(open + 1, close - open - 1), {}};
    std::istringstream rest(text->substr(close + 1));
    for (std::string field; rest >> field;) stat.fields.push_back(field);
    if (stat.fields.size() < 20) return std::nullopt;
    return stat;
}

template <class T>
T number(const std::string& text) {
    T value{};
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::optional<pid_t> pidOf(const std::string& folderName) {
    if (folderName.empty() || !std::all_of(folderName.begin(), folderName.end(), ::isdigit)) return std::nullopt;
    return number<pid_t>(folderName);
}

std::string executableName(const std::filesystem::path& processFolder, const std::string& comm) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(processFolder / "exe", error);
    if (error || target.empty()) return comm;
    std::string name = target.filename().string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    return name.empty() ? comm : name;
}

}  // namespace

std::string instanceName(std::string fileName) {
    if (fileName.size() > 4) {
        std::string extension = fileName.substr(fileName.size() - 4);
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (extension == ".exe") fileName.resize(fileName.size() - 4);
    }
    for (char& c : fileName) {
        if (c == '(') c = '[';
        else if (c == ')') c = ']';
        else if (c == '#' || c == '/' || c == '\\') c = '_';
    }
    return fileName;
}

std::vector<ProcessInstance> listProcesses(const std::filesystem::path& root) {
    std::vector<ProcessInstance> processes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        std::optional<pid_t> pid = pidOf(entry.path().filename().string());
        if (!pid) continue;
        std::optional<StatFields> stat = readStat(entry.path());
        if (!stat) continue;  // gone meanwhile
        if (stat->fields[0] == "Z" || stat->fields[0] == "X") continue;
        if (number<unsigned long>(stat->fields[6]) & kKernelThreadFlag) continue;  // field 9: flags
        processes.push_back({*pid, instanceName(executableName(entry.path(), stat->comm))});
    }
    std::sort(processes.begin(), processes.end(),
              [](const ProcessInstance& a, const ProcessInstance& b) { return a.pid < b.pid; });
    return processes;
}

std::optional<ProcessCounters> readCounters(const std::filesystem::path& root, pid_t pid) {
    std::filesystem::path folder = root / std::to_string(pid);
    std::optional<StatFields> stat = readStat(folder);
    std::optional<std::string> status = readFile(folder / "status");
    std::optional<std::string> uptime = readFile(root / "uptime");
    if (!stat || !status || !uptime) return std::nullopt;
    uint64_t rssKiB = 0;
    if (size_t at = status->find("VmRSS:"); at != std::string::npos)
        std::istringstream(status->substr(at + 6)) >> rssKiB;
    double upSeconds = 0;
    std::istringstream(*uptime) >> upSeconds;
    static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    double startSeconds = static_cast<double>(number<uint64_t>(stat->fields[19])) / ticksPerSecond;  // field 22
    int64_t elapsed = static_cast<int64_t>(upSeconds - startSeconds);
    return ProcessCounters{rssKiB * 1024, std::max<int64_t>(elapsed, 0)};
}

}  // namespace win::pdh
