// The short poll a caller makes for its reply before it sleeps on the connection.
#pragma once

namespace win::com {

// A reply that comes within a few tens of microseconds is taken without the wake-up of a blocked
// thread. A connection whose replies keep missing the window stops polling for a number of calls, so a
// slow server costs its callers no CPU. Used under the connection's call lock.
class ReplySpin {
public:
    // Polls fd without blocking until it has something to read (or is closed) or the window passes.
    void awaitReadable(int fd);

private:
    unsigned misses_ = 0;  // windows missed in a row
    unsigned resting_ = 0;  // calls left that wait without polling
};

}  // namespace win::com
