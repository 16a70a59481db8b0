// The calling process's and thread's kernel ids, asked of the kernel once (and again in the child of a fork).
#pragma once

#include <sys/types.h>

namespace win::sync {

pid_t thisProcessId();
pid_t thisThreadId();

}  // namespace win::sync
