// A child program for the process tests; its first argument names what it does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win/process.h"

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "args") {
        for (int i = 2; i < argc; ++i) std::printf("[%s]\n", argv[i]);
        std::printf("cmdline:%s\n", GetCommandLineA());
    } else if (mode == "exit" && argc > 2) {
        return std::atoi(argv[2]);
    } else if (mode == "sleep") {
        sleep(60);
    } else if (mode == "cat") {
        char buffer[4096];
        for (ssize_t n; (n = read(0, buffer, sizeof buffer)) > 0;)
            if (write(1, buffer, n) != n) return 1;
    } else if (mode == "emit" && argc > 2) {
        // Alternates between stdout and stderr so that a reader must drain both from one pipe.
        std::string chunk(4096, 'x');
        for (long left = std::atol(argv[2]); left > 0; left -= static_cast<long>(chunk.size()))
            if (write(left / 4096 % 2 ? 1 : 2, chunk.data(), std::min<size_t>(left, chunk.size())) < 0) return 1;
    } else if (mode == "cwd") {
        char folder[4096];
        std::printf("%s\n", getcwd(folder, sizeof folder));
    } else if (mode == "env" && argc > 2) {
        const char* value = std::getenv(argv[2]);
        std::printf("%s\n", value ? value : "(unset)");
    } else if (mode == "abort") {
        std::abort();
    } else {
        return 100;
    }
    return 0;
}
