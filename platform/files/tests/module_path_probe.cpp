// Prints the program's own module file name, for tests that start it under another name.
#include <cstdio>

#include "win/files.h"
#include "win/text.h"

int main() {
    WCHAR name[MAX_PATH];
    if (GetModuleFileNameW(nullptr, name, MAX_PATH) == 0) return 1;
    std::fputs(win::toUtf8(name).c_str(), stdout);
    return 0;
}
