// Self-registration of one library in a child process, so that a library that crashes or ends the
// process fails alone and leaves nothing behind in the run.
#pragma once

#include <string>

// SelfRegisterLibrary's result code, run in a forked child; a child that ends without reporting one
// (a crash, an exit inside the library) gives SELFREG_FAILED.
int SelfRegisterLibraryInChild(const std::u16string& libraryPath);
