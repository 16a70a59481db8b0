#include "classLog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "App.h"
#include "LogTime.h"
#include "Seams.h"
#include "win/files.h"
#include "win/text.h"

namespace fs = std::filesystem;

namespace {

const char* const kLevelNames[] = {"Info", "Warning", "ERROR", "VerInfo"};
constexpr size_t kLabelWidth = 45, kDictionaryKeyWidth = 53;
constexpr int kDefaultRetentionDays = 14, kLongRetentionDays = 30, kShortRetentionDays = 10;
constexpr uint64_t kPlentyOfSpace = 500'000'000, kLittleSpace = 100'000'000;

std::unique_ptr<classLog>& instance() {
    static std::unique_ptr<classLog> log;
    return log;
}

std::string rightAligned(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string levelName(int level) { return level >= 0 && level <= 3 ? kLevelNames[level] : std::to_string(level); }

std::optional<fs::path> hostOf(const std::string& windowsPath) { return win::hostPath(win::toUtf16(windowsPath)); }

// "##0.#": one decimal, left out when it is 0.
std::string oneDecimal(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string result = text;
    if (result.ends_with(".0")) result.resize(result.size() - 2);
    return result;
}

// "###,###": whole number with thousands separators.
std::string grouped(uint64_t value) {
    std::string digits = std::to_string(value);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
    return digits;
}

uint64_t folderSize(const fs::path& folder) {
    uint64_t bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec)) bytes += it->file_size(ec);
    return bytes;
}

}  // namespace

classLog& g_objLog() {
    auto& log = instance();
    if (!log) log = std::make_unique<classLog>();
    return *log;
}

void g_objLogRelease() { instance().reset(); }

bool classLog::passesFilter(int logLevel, int level) {
    if (level == VerInfo) return logLevel == 2;
    if (level == Info) return logLevel > 1;
    return true;
}

classLog::classLog() {
    const std::string& base = App().path;
    logFolder_ = base + (base.ends_with('\\') ? "" : "\\") + "LOGS";
    strLogFile = makeLogFileName();
    std::string arguments = App().commandLine;
    std::transform(arguments.begin(), arguments.end(), arguments.begin(), ::tolower);
    debugCopy_ = arguments.find("debug") != std::string::npos;
    nLogLevel_ = 2;
    checkSizeOfLogs();
}

std::string classLog::makeLogFileName() {
    if (auto folder = hostOf(logFolder_)) {
        std::error_code ec;
        fs::create_directories(*folder, ec);
    }
    return logFolder_ + "\\" + App().exeName + "_" + LogTime::fileStamp(seams().clock->now()) + ".LOG";
}

bool classLog::openLogFile() {
    stream_.close();
    stream_.clear();
    auto file = hostOf(strLogFile);
    if (!file) return false;
    stream_.open(*file, std::ios::app);
    if (!stream_) return false;
    const std::string stars(120, '*');
    stream_ << "\n"
            << stars << "\n"
            << App().exeName << " Version: " << App().major << "." << App().minor << "." << App().revision
            << "   Started: " << LogTime::dateTime(seams().clock->now()) << "\n"
            << stars << "\n";
    return static_cast<bool>(stream_);
}

std::string classLog::formatLine(const std::string& text, int level, const std::string& label) const {
    std::string shownLabel = label.empty() ? std::string(20, ' ') : label.substr(0, kLabelWidth);
    return LogTime::timeOfDay(seams().clock->now()) + " " + rightAligned(levelName(level), 7) + ":(" +
           rightAligned(shownLabel, kLabelWidth) + ") " + std::string(static_cast<size_t>(nesting_) * 2, ' ') + text;
}

void classLog::logToFile(const std::string& text, int level, const std::string& label) {
    const std::string line = formatLine(text, level, label);
    if (stream_.is_open() && (stream_ << line << "\n").flush()) return;
    // No stream yet, or the stream was lost: open the file again with its header and write the line there.
    if (openLogFile() && (stream_ << line << "\n").flush()) return;
    std::cerr << App().exeName << ": cannot write the run log " << strLogFile << ": " << line << "\n";
}

void classLog::log(const std::string& text, int level, const std::string& label) {
    if (level == LogError) ++errorLines_;
    if (debugCopy_) std::cerr << App().exeName << ":(" << label << ") " << text << "\n";
    if (!passesFilter(nLogLevel_, level)) return;
    logToFile(text, level, label);
}

void classLog::enterProc(const std::string& label) {
    float start = LogTime::timer(seams().clock->now());
    int index = 0;
    while (timing_.contains(label + "_" + std::to_string(index))) ++index;
    std::string key = label + "_" + std::to_string(index);
    timing_.emplace(key, start);
    log("Entering " + key, Info, label);
    ++nesting_;
}

void classLog::exitProc(const std::string& label) {
    int index = -1;
    while (timing_.contains(label + "_" + std::to_string(index + 1))) ++index;
    float end = LogTime::timer(seams().clock->now());
    nesting_ = std::max(0, nesting_ - 1);
    std::string key = label + "_" + std::to_string(index);
    std::string text = "Exiting  " + key;
    if (auto found = timing_.find(key); found != timing_.end()) {
        text += " Start: " + LogTime::single(found->second) + " End: " + LogTime::single(end) +
                " - Elapsed: " + LogTime::elapsed(static_cast<double>(end) - static_cast<double>(found->second));
        timing_.erase(found);
    }
    log(text, Info, label);
}

void classLog::dumpFileContents(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    const std::string label = "File: " + (slash == std::string::npos ? path : path.substr(slash + 1));
    log("Dumping Contents of File: " + path, VerInfo, label);
    auto file = hostOf(path);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec)) {
        log("File: " + path + " not found.", VerInfo, label);
        return;
    }
    std::ifstream in(*file);
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with('\r')) line.pop_back();
        log(line, VerInfo, label);
    }
}

void classLog::dumpDictionary(const Dictionary& dictionary, const std::string& label) {
    log("Dumping dictionary...", Info, label);
    for (const auto& [key, item] : dictionary) {
        const auto* text = std::get_if<std::string>(&item.value);
        log(rightAligned(key, kDictionaryKeyWidth) + "    " + (text ? *text : "Dictionary..."), Info, label);
    }
}

void classLog::closeLog() {
    stream_.close();
    strLogFile = makeLogFileName();
}

void classLog::flush() {
    if (stream_.is_open()) stream_.flush();
}

void classLog::checkSizeOfLogs() {
    const std::string label = procLabel("classLog", "checkSizeOfLogs");
    auto failed = [&](const std::string& description, long number) {
        log("Err.Number = " + std::to_string(number) + " Err.Description = " + description, LogError, label);
    };
    int retentionDays = kDefaultRetentionDays;
    DiskSpace space;
    if (auto asked = seams().diskSpace->query(logFolder_)) space = *asked;  // unanswered: all figures stay 0
    if (space.availableToCaller > kPlentyOfSpace) retentionDays = kLongRetentionDays;
    else if (space.availableToCaller < kLittleSpace) retentionDays = kShortRetentionDays;
    const auto cutOff = seams().clock->now() - std::chrono::hours(24 * retentionDays);

    auto folder = hostOf(logFolder_);
    if (!folder) {
        failed("Path not found: " + logFolder_, 76);
        return;
    }
    log("Removing logs older than " + LogTime::dateTime(cutOff) + " - Log Directory Size: " +
            oneDecimal(static_cast<double>(folderSize(*folder)) / 1e6) + " MB   " +
            grouped(space.availableToCaller / 1'000'000) + " MB Free   " + grouped(space.total / 1'000'000) +
            " MB Total ",
        Info, label);

    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find("LOG") == std::string::npos || !entry.is_regular_file(ec)) continue;
        struct stat status {};
        if (stat(entry.path().c_str(), &status) != 0) continue;
        if (std::chrono::system_clock::from_time_t(status.st_mtime) >= cutOff) continue;
        std::u16string windowsName = win::windowsPath(entry.path());
        if (!DeleteFileW(windowsName.c_str()))
            failed("Unable to delete " + win::toUtf8(windowsName) + ", error " + std::to_string(GetLastError()), 75);
    }
    if (ec) failed("Unable to list " + logFolder_ + ": " + ec.message(), 76);
}
