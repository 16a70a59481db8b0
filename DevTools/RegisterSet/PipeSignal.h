// SIGPIPE in RegisterSet. The reader of RegisterSet's output can go away (a caller that has ended or closed its
// end); that must not end the run before the children it started: with the signal ignored, a write the reader
// can no longer take fails (EPIPE) and is dropped. A forked registration child runs its library with the signal
// as RegisterSet was started with it.
#pragma once

// In main, before anything is written or started: ignores SIGPIPE and keeps the disposition it had.
void IgnorePipeSignal();
// In a forked child: SIGPIPE as RegisterSet was started with it.
void RestorePipeSignal();
