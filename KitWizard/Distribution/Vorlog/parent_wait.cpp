#include "parent_wait.h"

#include <unistd.h>

#include "vorlog_starter.h"
#include "win/process.h"
#include "win/sync.h"

void waitForStarterToEnd(std::chrono::milliseconds limit) {
    using Kind = StarterToWaitFor::Kind;
    const StarterToWaitFor target = starterToWaitFor();
    if (target.kind == Kind::kNone) return;
    const bool named = target.kind == Kind::kNamed;
    const pid_t starter = named ? target.named.pid : getppid();
    if (starter <= 1) return;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(starter));
    if (!process) return;
    // Checked once the process is open, so that the handle is the starter's. A named starter is told from a
    // process that reused its id by its start time. A parent that ended before it was opened left this process
    // to another one, which is not waited for.
    const bool startedThis = named ? win::processStartTime(starter) == target.named.startTime : getppid() == starter;
    if (startedThis) WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
    CloseHandle(process);
}
