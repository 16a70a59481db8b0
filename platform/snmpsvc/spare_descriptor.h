// A descriptor held in reserve for a connection the host cannot accept, its descriptor table full: left waiting,
// the connection would keep its listening socket readable, and the host would find it so at every pass without
// a pause.
#pragma once

namespace snmpsvc {

class SpareDescriptor {
public:
    SpareDescriptor();
    ~SpareDescriptor();
    SpareDescriptor(const SpareDescriptor&) = delete;
    SpareDescriptor& operator=(const SpareDescriptor&) = delete;

    // Accepts the connection waiting on a listening socket, if one waits, in the spare descriptor's place and
    // closes it, then holds a spare descriptor again. Whether a connection was closed.
    bool CloseWaitingConnection(int listener);

private:
    void Reserve();

    int fd_ = -1;
};

}  // namespace snmpsvc
