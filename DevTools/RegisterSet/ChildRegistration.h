// Self-registration of one library in a child process, so that a library that crashes, ends the process
// or never returns fails alone and leaves nothing behind in the run.
#pragma once

#include <chrono>
#include <string>

// SelfRegisterLibrary's result code, run in a forked child; a child that ends without reporting one
// (a crash, an exit inside the library) gives SELFREG_FAILED, and so does a child still running after
// the time limit, which is then killed. The child is killed too when RegisterSet ends before it. What the
// child writes reaches standard error through a pipe of its own (ChildOutput).
int SelfRegisterLibraryInChild(const std::u16string& libraryPath, std::chrono::milliseconds timeLimit);
