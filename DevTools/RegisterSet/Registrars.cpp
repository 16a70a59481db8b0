#include "Registrars.h"

#include "ChildOutput.h"
#include "Path.h"
#include "win/files.h"
#include "win/process.h"
#include "win/sync.h"

namespace {

bool isProgram(const CPath& candidate) {
    DWORD attributes = GetFileAttributesW(candidate.Text().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The descriptor that a wait on the process polls: readable once it has ended; -1 when there is none.
int endOf(HANDLE process) {
    auto waitable = win::lookupHandleAs<win::Waitable>(process);
    return waitable ? waitable->waitFd() : -1;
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
    ChildOutput output;
    if (!output) return true;
    HANDLE outputEnd = output.writeHandle();
    if (!outputEnd) return true;
    std::u16string commandLine = win::joinCommandLine({*program, std::u16string(filePath)});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = outputEnd;
    startup.hStdError = outputEnd;
    PROCESS_INFORMATION process{};
    auto deadline = ChildOutput::Clock::now() + timeLimit;
    bool started = CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &process);
    CloseHandle(outputEnd);
    if (!started) return true;
    bool ended = output.copyUntilEnded(
        endOf(process.hProcess), [&process] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; },
        deadline);
    if (!ended) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ended;
}
