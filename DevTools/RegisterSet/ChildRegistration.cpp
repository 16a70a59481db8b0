#include "ChildRegistration.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "selfreg.h"

int SelfRegisterLibraryInChild(const std::u16string& libraryPath) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return SELFREG_FAILED;
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return SELFREG_FAILED;
    }
    if (child == 0) {
        ::close(report[0]);
        unsigned char code = static_cast<unsigned char>(SelfRegisterLibrary(libraryPath.c_str()));
        ssize_t written = ::write(report[1], &code, 1);
        ::_exit(written == 1 ? 0 : 1);
    }
    ::close(report[1]);
    unsigned char code = SELFREG_FAILED;
    ssize_t got;
    do got = ::read(report[0], &code, 1);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return got == 1 && code <= SELFREG_FAILED ? static_cast<int>(code) : static_cast<int>(SELFREG_FAILED);
}
