// A library with resources. Loading it as code runs its constructor, which creates the file named by
// ORVIK_TEST_MODULE_MARKER; loading it as data must not.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void markLoadedAsCode() {
    if (const char* marker = std::getenv("ORVIK_TEST_MODULE_MARKER")) {
        if (FILE* f = std::fopen(marker, "w")) std::fclose(f);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int testModuleAnswer() { return 42; }
