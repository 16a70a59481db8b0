#include "Registrars.h"

#include "Path.h"
#include "win/files.h"
#include "win/process.h"
#include "win/sync.h"

namespace {

bool isProgram(const CPath& candidate) {
    DWORD attributes = GetFileAttributesW(candidate.Text().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<std::u16string> FindRegistrar(std::u16string_view programName) {
    CPath candidate;
    if (candidate.SetToProgramDirectory() && candidate.SetNameExtension(programName) && isProgram(candidate))
        return candidate.Text();
    if (candidate.SetToSystemDirectory() && candidate.SetNameExtension(programName) && isProgram(candidate))
        return candidate.Text();
    return std::nullopt;
}

bool RunRegistrar(std::u16string_view programName, std::u16string_view filePath, std::chrono::milliseconds timeLimit) {
    auto program = FindRegistrar(programName);
    if (!program) return true;
    std::u16string commandLine = win::joinCommandLine({*program, std::u16string(filePath)});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return true;
    bool ended = WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeLimit.count())) == WAIT_OBJECT_0;
    if (!ended) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ended;
}
