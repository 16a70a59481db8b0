// The short poll a reader makes for a message it expects soon (a caller's reply, an STA's next request)
// before it sleeps on the connection.
#pragma once

namespace win::com {

// A message that comes within a few tens of microseconds is taken without the wake-up of a blocked
// thread. A connection whose messages keep missing the window stops polling for a number of messages, so
// a slow peer costs this side no CPU. Used by one thread at a time.
class MessageSpin {
public:
    // Polls fd without blocking until it has something to read (or is closed) or the window passes.
    // True when it saw fd readable; false after the window, or at once while resting.
    bool awaitReadable(int fd);

private:
    unsigned misses_ = 0;  // windows missed in a row
    unsigned resting_ = 0;  // waits left that do not poll
};

}  // namespace win::com
