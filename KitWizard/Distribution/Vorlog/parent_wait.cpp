#include "parent_wait.h"

#include <unistd.h>

#include "win/process.h"
#include "win/sync.h"

void waitForParentToEnd(std::chrono::milliseconds limit) {
    const pid_t parent = getppid();
    if (parent <= 1) return;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(parent));
    if (!process) return;
    // A parent that ended before it was opened left this process to another one, which is not waited for.
    if (getppid() == parent) WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
    CloseHandle(process);
}
