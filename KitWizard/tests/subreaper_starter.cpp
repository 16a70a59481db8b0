// subreaper_starter.exe <Vorlog.exe> end|kill: a child subreaper, as a desktop session's user manager is, over a
// starter that starts Vorlog -waitforparent as the configuration does and ends at once, normally (end) or killed
// by SIGKILL (kill). The subreaper adopts Vorlog and lives on for 60 s.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "Launcher.h"
#include "vorlog_starter.h"

int main(int argc, char** argv) {
    if (argc != 3 || prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 2;
    signal(SIGCHLD, SIG_IGN);  // what it adopts is reaped when it ends
    const pid_t starter = fork();
    if (starter < 0) return 1;
    if (starter == 0) {
        signal(SIGCHLD, SIG_DFL);
        DWORD error = 0;
        const std::string named = starterEnvironmentEntry(thisProcessAsStarter());
        if (!PlatformLauncher().start({argv[1], "-waitforparent"}, {named}, error)) _exit(1);
        if (std::string_view(argv[2]) == "kill") raise(SIGKILL);
        _exit(0);
    }
    sleep(60);
    return 0;
}
