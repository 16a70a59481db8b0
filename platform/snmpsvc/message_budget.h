// The memory that messages still coming on stream connections hold, all connections together: one budget,
// whatever the number of connections the host keeps.
#pragma once

#include <cstddef>
#include <unordered_map>

namespace snmpsvc {

class MessageBudget {
public:
    explicit MessageBudget(size_t octets) : budget_(octets) {}

    // Whether the message in progress on the connection on `sock` may hold `octets` in place of what it holds:
    // whether all of them together stay within the budget. Recorded when it may; left as it was otherwise.
    bool Hold(int sock, size_t octets);
    // The connection's message is whole, or the connection is closed: what it held is given back.
    void Release(int sock);

private:
    size_t budget_;
    size_t held_ = 0;
    std::unordered_map<int, size_t> holdings_;
};

}  // namespace snmpsvc
