// The run log: one text file per run under "LOGS" beside the program, entry and exit lines that indent
// and time each procedure, and the removal of old logs by age.
#pragma once

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// Levels passed to log().
enum LogLevel { Info = 0, Warning = 1, LogError = 2, VerInfo = 3 };

// A dictionary as the log dumps it: its keys in the order they were added, each item a text or a dictionary.
struct DictionaryItem;
using Dictionary = std::vector<std::pair<std::string, DictionaryItem>>;
struct DictionaryItem {
    std::variant<std::string, Dictionary> value;
};

class classLog {
public:
    classLog();

    std::string strLogFile;  // the current log file (Windows path)

    void log(const std::string& text, int level, const std::string& label);
    void enterProc(const std::string& label);
    void exitProc(const std::string& label);
    void dumpFileContents(const std::string& path);
    // One Info line per key: the key right-aligned in 53 characters, 4 blanks and the item ("Dictionary..." for
    // a nested dictionary, which is not expanded).
    void dumpDictionary(const Dictionary& dictionary, const std::string& label);
    void closeLog();
    // True inside a development environment; the deployed wizard has none.
    bool DebugMode() const { return false; }

    void flush();
    // How many lines of level LogError this log was given, whatever its filter, less those excused.
    size_t errorLines() const { return errorLines_; }
    // Excuses the last error line: what it tells of is no failure of the run (a thing to remove that is already
    // gone). The line stays in the log as it is.
    void excuseErrorLine() {
        if (errorLines_ > 0) --errorLines_;
    }

    // Whether a line of this level is written at this filter level.
    static bool passesFilter(int logLevel, int level);

private:
    void logToFile(const std::string& text, int level, const std::string& label);
    bool openLogFile();
    std::string makeLogFileName();
    void checkSizeOfLogs();
    std::string formatLine(const std::string& text, int level, const std::string& label) const;

    int nLogLevel_ = 2;
    bool debugCopy_ = false;
    std::string logFolder_;
    std::ofstream stream_;
    int nesting_ = 0;
    size_t errorLines_ = 0;
    std::map<std::string, float> timing_;  // label + "_" + index -> start, seconds since midnight
};

// The run log of this process, created by its first use.
classLog& g_objLog();
// Closes and forgets the run log; the next use creates a new one (a new run in tests).
void g_objLogRelease();

// Procedure labels are "[" + module + "]" + procedure.
inline std::string procLabel(const std::string& module, const std::string& procedure) {
    return "[" + module + "]" + procedure;
}
