#include "LogConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace LogConfig {

namespace {

constexpr std::array<std::string_view, 6> kLevels{"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// True when the marker stands in the line after its first character.
bool holdsAfterFirst(const std::string& lowerLine, std::string_view marker) {
    size_t at = lowerLine.find(marker, 1);
    return at != std::string::npos;
}

bool isRootLine(const std::string& line) { return holdsAfterFirst(lowered(line), "4j.rootcategory="); }
bool isSnmpTraceLine(const std::string& line) { return holdsAfterFirst(lowered(line), ".logger.snmptrace="); }

std::optional<std::vector<std::string>> readLines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (in.bad()) return std::nullopt;
    return lines;
}

// Writes the text beside the file and renames it over the file, keeping the file's owner and mode.
bool replaceFile(const std::filesystem::path& file, const std::string& text) {
    struct stat old {};
    if (::stat(file.c_str(), &old) != 0) return false;
    std::string temporary = file.string() + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    if (ok && (::fchown(fd, old.st_uid, old.st_gid) != 0) && geteuid() == 0) ok = false;
    size_t written = 0;
    while (ok && written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) ok = false;
        else written += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

}  // namespace

bool isLevelName(std::string_view level) {
    for (std::string_view name : kLevels)
        if (name == level) return true;
    return false;
}

std::string readLogLevel(const std::filesystem::path& file) {
    auto lines = readLines(file);
    if (!lines) return {};
    std::string result;
    for (const std::string& line : *lines) {
        if (!isRootLine(line)) continue;
        size_t equals = line.find('=');
        size_t comma = line.find(',');
        if (comma == std::string::npos || comma < equals) continue;
        result = line.substr(equals + 1, comma - equals - 1);
    }
    return result == "1" ? "ERROR" : result;
}

bool writeLogLevel(const std::filesystem::path& file, std::string_view level) {
    if (!isLevelName(level)) return false;
    auto lines = readLines(file);
    if (!lines) return false;
    std::ostringstream out;
    for (const std::string& line : *lines) {
        if (isRootLine(line) || isSnmpTraceLine(line)) {
            size_t equals = line.find('=');
            size_t comma = line.find(',');
            if (comma == std::string::npos || comma < equals) return false;
            if (comma == equals + 1) {
                out << line << "\r\n";
                continue;
            }
            out << line.substr(0, equals + 1) << level << line.substr(comma) << "\r\n";
        } else {
            out << line << "\r\n";
        }
    }
    return replaceFile(file, out.str());
}

}  // namespace LogConfig
