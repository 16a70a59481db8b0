// Network namespaces and veth pairs of one test, created with `ip` and removed with the object; raw frames
// sent and captured inside them.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "win/base.h"

namespace nbrtest {

// Runs `ip` with these arguments; true when it exits 0.
bool Ip(const std::string& arguments);
bool HaveNetnsTools();  // root and `ip`

class Netns {
public:
    Netns();
    ~Netns();
    Netns(const Netns&) = delete;
    Netns& operator=(const Netns&) = delete;

    const std::string& name() const { return name_; }
    bool ip(const std::string& arguments) const { return Ip("-n " + name_ + " " + arguments); }
    // Runs fn on a thread of its own inside the namespace (threads it starts stay there).
    void run(const std::function<void()>& fn) const;

private:
    std::string name_;
};

// A unique interface name with this prefix (at most 15 characters).
std::string InterfaceName(const std::string& prefix);

// Joins a and b's namespaces by a veth pair (a's end named aName, b's bName), both up.
bool AddVeth(const Netns& a, const std::string& aName, const Netns& b, const std::string& bName);

// An AF_PACKET socket on one interface of a namespace: every frame in (or, seeing sends, every frame the
// interface sends), whole frames out.
class RawPort {
public:
    enum class Sees { Received, Sent };
    RawPort(const Netns& netns, const std::string& interfaceName, Sees sees = Sees::Received);
    bool ok() const { return bool(fd_); }
    bool send(const std::vector<uint8_t>& frame) const;
    // The next frame whose bytes 20-21 are 20 00, or nullopt after the timeout; *arrival, when given, is the
    // kernel's time of the frame (for sent frames: the time the interface was given it).
    std::optional<std::vector<uint8_t>> nextDiscoveryFrame(std::chrono::milliseconds timeout,
                                                           std::chrono::nanoseconds* arrival = nullptr) const;

private:
    win::UniqueFd fd_;
    Sees sees_;
};

std::vector<uint8_t> MacOf(const Netns& netns, const std::string& interfaceName);

}  // namespace nbrtest
