/*
 * Maps a Windows program name or command line to a host file and the argv to run it with. Names go
 * through hostPath and must be regular files; failures set ERROR_FILE_NOT_FOUND, or
 * ERROR_PATH_NOT_FOUND when the folder is missing too. resolveCommandLine splits the line, picks
 * the program from the application name or the first argument, and runs ".bat" and ".cmd" files
 * through /bin/sh.
 */
#include "program_lookup.h"

#include <string>
#include <vector>

#include "win/files.h"
#include "win/process.h"
#include "win/text.h"

namespace win {

namespace {

std::u16string_view fileNameOf(std::u16string_view path) {
    // A colon also ends the folder part, so "C:x.exe" gives "x.exe".
    size_t last = path.find_last_of(u"\\/:");
    return last == std::u16string_view::npos ? path : path.substr(last + 1);
}

bool hasExtension(std::u16string_view path, std::u16string_view extension) {
    std::u16string_view name = fileNameOf(path);
    // Case-insensitive suffix test on the file name only, so "say.BAT" matches ".bat" while a dot
    // in a folder name does not.
    return name.size() >= extension.size() && equalNoCase(name.substr(name.size() - extension.size()), extension);
}

std::optional<Program> existingProgram(std::u16string_view windowsPath) {
    auto host = hostPath(windowsPath);
    std::error_code error;
    // Sets no error: callers try further candidates or choose the error themselves.
    if (!host || !std::filesystem::is_regular_file(*host, error)) return std::nullopt;
    return Program{*host, hasExtension(windowsPath, u".bat") || hasExtension(windowsPath, u".cmd")};
}

std::u16string callingProgramFolder() {
    WCHAR path[MAX_PATH * 4];
    // The own module path; its folder is returned without the trailing separator, or empty when
    // the path has none.
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::u16string_view module(path, length);
    size_t last = module.find_last_of(u"\\/");
    return std::u16string(last == std::u16string_view::npos ? std::u16string_view() : module.substr(0, last));
}

std::optional<Program> notFound() {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
}

// A path that names no program: ERROR_PATH_NOT_FOUND when its folder is missing too.
std::optional<Program> pathNotFound(std::u16string_view windowsPath) {
    size_t last = windowsPath.find_last_of(u"\\/");
    if (last == std::u16string_view::npos) return notFound();
    // The folder keeps its trailing separator: "C:\no\folder\x.exe" checks "C:\no\folder\", and an
    // unmapped drive such as "Q:\x.exe" has no host folder, so both give ERROR_PATH_NOT_FOUND.
    auto folder = hostPath(windowsPath.substr(0, last + 1));
    std::error_code error;
    if (folder && std::filesystem::is_directory(*folder, error)) return notFound();
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
}

}  // namespace

std::optional<Program> findApplication(std::u16string_view applicationName) {
    if (applicationName.empty()) return notFound();
    if (auto program = existingProgram(applicationName)) return program;
    return pathNotFound(applicationName);
}

std::optional<Program> findCommandLineProgram(std::u16string_view programName) {
    if (programName.empty()) return notFound();
    std::u16string name(programName);
    // Only a name with no dot gets ".exe": "child" becomes "child.exe", while "CHILD.EXE" and
    // "a.b" stay as they are.
    if (fileNameOf(name).find(u'.') == std::u16string_view::npos) name += u".exe";

    // A colon counts as a folder, so a drive-relative name is not searched for in the folders
    // below.
    bool hasFolder = name.find_first_of(u"\\/:") != std::u16string::npos;
    if (hasFolder) {
        if (auto program = existingProgram(name)) return program;
        return pathNotFound(name);
    }
    std::vector<std::u16string> candidates;
    std::u16string programFolder = callingProgramFolder();
    // Order of search: own folder, current folder, system32, WINDOWS; the host's PATH is never
    // consulted.
    if (!programFolder.empty()) candidates.push_back(programFolder + u"\\" + name);
    candidates.push_back(name);  // the current folder
    candidates.push_back(u"C:\\WINDOWS\\system32\\" + name);
    candidates.push_back(u"C:\\WINDOWS\\" + name);
    for (const auto& candidate : candidates)
        if (auto program = existingProgram(candidate)) return program;
    return notFound();
}

std::optional<Invocation> resolveCommandLine(std::u16string_view commandLine, std::u16string_view applicationName) {
    std::vector<std::u16string> arguments = splitCommandLine(commandLine);
    // An empty command line takes the application name as its only argument; if that is empty too,
    // the lookup fails with ERROR_FILE_NOT_FOUND.
    if (arguments.empty()) arguments.emplace_back(applicationName);
    auto program = applicationName.empty() ? findCommandLineProgram(arguments[0]) : findApplication(applicationName);
    if (!program) return std::nullopt;

    Invocation invocation;
    if (program->isShellScript) {
        invocation.executable = "/bin/sh";
        // The script's own argument 0 is dropped: "say.BAT" "x y" z runs /bin/sh with the script's
        // host path, then "x y" and z as $1 and $2.
        invocation.argv = {"/bin/sh", program->hostPath.string()};
    } else {
        invocation.executable = program->hostPath.string();
        // argv[0] keeps the command line's spelling of the name, not the host path, so a child
        // started as "ignored" sees "ignored".
        invocation.argv = {toUtf8(arguments[0])};
    }
    for (size_t i = 1; i < arguments.size(); ++i) invocation.argv.push_back(toUtf8(arguments[i]));
    return invocation;
}

}  // namespace win
