// A machine root with a setup tree ("C:\Kit", RegisterSet.exe and the test registrars in "C:\Kit\RGS")
// and a server folder, and ways to run RegisterSet on it with its standard error captured.
#pragma once

#include <string>
#include <vector>

#include "testsupport/scoped_machine_root.h"
#include "win/process.h"

class RegisterSetMachine {
public:
    static constexpr unsigned long kTimedOut = 0x5A5A;
    static constexpr unsigned long kRunLimitMs = 120000;

    RegisterSetMachine();

    // A file named in the setup tree (its content does not matter).
    void addSetupFile(const std::string& path);
    // A test component library installed under the given path, made from the fixture library `fixture`.
    void install(const std::string& path, const std::string& fixture);
    void writeFile(const std::string& path, const std::string& text);
    // RegisterSet's limit for one registration.
    void setTimeLimit(unsigned long milliseconds);

    struct Result {
        unsigned long exitCode;
        std::string errorOutput;
    };
    // Runs "C:\Kit\RGS\RegisterSet.exe" followed by the arguments as they stand in a command line; a run
    // still going after two minutes is ended with the exit code kTimedOut.
    Result run(const std::u16string& arguments);
    // Starts that run with the given standard error (null: the null device) and does not wait; process handles
    // both null when it cannot be started.
    PROCESS_INFORMATION start(const std::u16string& arguments, HANDLE standardError);
    // Waits for a started run as run() does, closes its handles and gives its exit code (~0 for none).
    static unsigned long waitForEnd(PROCESS_INFORMATION& process);
    // Runs RegisterSet with these arguments as on a system that gives no process descriptors: every pidfd_open call
    // of RegisterSet and of the processes it starts fails with ENOSYS. Ended as run() ends it.
    Result runWithoutProcessDescriptors(std::vector<std::string> arguments);

    // The default value of HKCR\CLSID\{clsid}\InprocServer32 ("" when missing).
    std::u16string classServer(const std::u16string& clsid) const;
    // Lines "registrar|argument..." of the test registrars' runs.
    std::string registrarLog() const;

    testsupport::ScopedMachineRoot root;

private:
    // What the last run wrote to its standard error.
    std::string errorOutput() const;
};
