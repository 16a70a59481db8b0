// The main of the benchmarks that run the kit's programs out of this build: ORVIK_BUILD_DIR, unless set,
// names the build folder they were built in.
#include <benchmark/benchmark.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("ORVIK_BUILD_DIR", ORVIK_BUILD_DIR_DEFAULT, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
