#include <unistd.h>

#include "win/files.h"

namespace win {

FileObject::FileObject(int fd) : fd_(fd) {}

FileObject::~FileObject() {
    if (!deleteOnClose_.empty()) ::unlink(deleteOnClose_.c_str());
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace win
