// The calling thread's kernel id, asked of the kernel once (and again in the child of a fork), and a
// number of the process's own.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace win::sync {

pid_t thisThreadId();
// Random, new in the child of a fork: unlike the process id, never the same for two processes that share a machine
// root from two pid namespaces.
uint64_t thisProcessNumber();

}  // namespace win::sync
