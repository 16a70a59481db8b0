#include "spare_descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace snmpsvc {

SpareDescriptor::SpareDescriptor() { Reserve(); }

SpareDescriptor::~SpareDescriptor() {
    if (fd_ >= 0) close(fd_);
}

bool SpareDescriptor::CloseWaitingConnection(int listener) {
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 0) != 1 || !(waiting.revents & POLLIN)) return false;  // accept would block
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) close(connection);
    Reserve();
    return connection >= 0;
}

void SpareDescriptor::Reserve() { fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace snmpsvc
