#include "registerset_machine.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "RegKey.h"
#include "win/files.h"
#include "win/process.h"
#include "win/sync.h"

namespace fs = std::filesystem;

namespace {

// The crashing fixture library dies by SIGSEGV in RegisterSet's child. A build with AddressSanitizer would print its
// report of that signal into the error output the tests compare, so RegisterSet runs without the sanitizer's SIGSEGV
// handler: the child dies by the signal as in a plain build. The sanitizer reads its options when a program starts,
// so this process keeps its own.
void runRegisterSetWithoutSegvReports() {
    const char* options = std::getenv("ASAN_OPTIONS");
    std::string merged = options ? options : "";
    if (merged.find("handle_segv=0") != std::string::npos) return;
    merged += merged.empty() ? "handle_segv=0" : ":handle_segv=0";
    setenv("ASAN_OPTIONS", merged.c_str(), 1);
}

}  // namespace

RegisterSetMachine::RegisterSetMachine() {
    runRegisterSetWithoutSegvReports();
    fs::path rgs = root.driveC() / "Kit/RGS";
    fs::create_directories(rgs);
    fs::create_directories(root.driveC() / "Server");
    fs::copy_file(REGISTERSET_EXE, rgs / "RegisterSet.exe");
    for (const char* registrar : {"hexmark.exe", "scriptal.exe"})
        fs::copy_file(fs::path(REGISTRATION_FIXTURES) / registrar, rgs / registrar);
}

void RegisterSetMachine::addSetupFile(const std::string& path) { writeFile("Kit/" + path, "setup copy"); }

void RegisterSetMachine::install(const std::string& path, const std::string& fixture) {
    fs::path target = root.driveC() / "Server" / path;
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(REGISTRATION_FIXTURES) / fixture, target);
}

void RegisterSetMachine::setTimeLimit(unsigned long milliseconds) {
    CRegistryKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tolvex Systems, Inc.\\RegisterSet"))
        key.SetNumber(u"RegistrationTimeLimit", static_cast<DWORD>(milliseconds));
}

void RegisterSetMachine::writeFile(const std::string& path, const std::string& text) {
    fs::path target = root.driveC() / path;
    fs::create_directories(target.parent_path());
    std::ofstream(target) << text;
}

RegisterSetMachine::Result RegisterSetMachine::run(const std::u16string& arguments) {
    HANDLE errorFile = CreateFileW(u"C:\\registerset.err", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    PROCESS_INFORMATION process = start(arguments, errorFile);
    Result result{waitForEnd(process), {}};
    CloseHandle(errorFile);
    result.errorOutput = errorOutput();
    return result;
}

PROCESS_INFORMATION RegisterSetMachine::start(const std::u16string& arguments, HANDLE standardError) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = standardError;
    std::u16string commandLine = u"\"C:\\Kit\\RGS\\RegisterSet.exe\" " + arguments;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return {};
    return process;
}

unsigned long RegisterSetMachine::waitForEnd(PROCESS_INFORMATION& process) {
    if (!process.hProcess) return ~0ul;
    if (WaitForSingleObject(process.hProcess, kRunLimitMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, kTimedOut);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    process = {};
    return code;
}

std::string RegisterSetMachine::errorOutput() const {
    std::ifstream text(root.driveC() / "registerset.err");
    return std::string(std::istreambuf_iterator<char>(text), {});
}

std::u16string RegisterSetMachine::classServer(const std::u16string& clsid) const {
    CRegistryKey key;
    std::u16string server;
    if (key.Open(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\InprocServer32", KEY_READ)) key.QueryString(u"", server);
    return server;
}

std::string RegisterSetMachine::registrarLog() const {
    std::ifstream log(root.driveC() / "registrars.log");
    return std::string(std::istreambuf_iterator<char>(log), {});
}
