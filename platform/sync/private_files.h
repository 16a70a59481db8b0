// The files behind named objects and waits are the owner's alone.
#pragma once

#include <sys/types.h>

namespace win::sync {

// A file of ours: of that kind (S_IFREG, S_IFIFO), owned by this user or root, and closed to everybody else.
bool isPrivate(int fd, mode_t kind);

}  // namespace win::sync
