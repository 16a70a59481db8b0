// When a table's copy of DataSvc's data is read again: while it is stale or older than its age limit, and at
// most once per request, so that one request is answered from one copy.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

namespace msgagent {

using Clock = std::function<time_t()>;

// The number of the request being served; the entry points count one per SnmpExtensionQuery.
class RequestCounter {
public:
    uint64_t Current() const { return current_; }
    void Next() { ++current_; }

private:
    uint64_t current_ = 0;
};

class RefreshGate {
public:
    RefreshGate(time_t maxAgeSeconds, Clock clock, const RequestCounter& requests)
        : maxAge_(maxAgeSeconds), clock_(std::move(clock)), requests_(requests) {}

    // True once per request when the copy is stale or older than the limit (an age equal to the limit is
    // still fresh).
    bool Due(bool stale);
    // Whether the copy is stale or older than the limit now, whatever the request.
    bool Expired(bool stale) const { return stale || clock_() - lastAttempt_ > maxAge_; }
    // Records a refresh attempt, failed or not: the age counts from now.
    void Attempted() { lastAttempt_ = clock_(); }

private:
    time_t maxAge_;
    Clock clock_;
    const RequestCounter& requests_;
    time_t lastAttempt_ = 0;
    uint64_t decidedRequest_ = UINT64_MAX;
};

}  // namespace msgagent
