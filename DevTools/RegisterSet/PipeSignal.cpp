#include "PipeSignal.h"

#include <signal.h>

namespace {

struct sigaction startedWith {};  // SIG_DFL until IgnorePipeSignal has run

}  // namespace

void IgnorePipeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &startedWith);
}

void RestorePipeSignal() { ::sigaction(SIGPIPE, &startedWith, nullptr); }
