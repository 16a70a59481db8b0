// Prints each argument in brackets on standard output, "done" on standard error, and exits with 7.
#include <cstdio>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("[%s]", argv[i]);
    std::fflush(stdout);
    std::fputs("done", stderr);
    return 7;
}
