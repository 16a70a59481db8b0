#include <unistd.h>

#include "win/base.h"

namespace win {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace win
