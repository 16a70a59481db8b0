/*
 * Runs a wait for named objects in a peer process and maps the peer's exit code to a wait result.
 * PeerWait starts the peer in its constructor with the wait's words as arguments, and result()
 * blocks until the peer ends. threadsOf reads a process's threads from /proc.
 */
#include "peer_waits.h"

#include <filesystem>
#include <string>

#include "peer_process.h"

namespace {

class PeerWait : public AnyWait {
public:
    PeerWait(const std::vector<Waited>& objects, WaitMode mode) : peer_(arguments(objects, mode)) {}
    // As the peer's first thread, its thread id equals its process id.
    Sleepers sleeper() const override { return {{peer_.pid(), peer_.pid()}}; }
    DWORD result() override {
        const int code = peer_.exitCode();
        if (code == 100) return WAIT_TIMEOUT;
        // A code from 0 up to MAXIMUM_WAIT_OBJECTS - 1 names the signalled object, so 2 gives
        // WAIT_OBJECT_0 + 2; -1 (the peer did not end within 10 s) gives WAIT_FAILED.
        return code >= 0 && static_cast<DWORD>(code) < MAXIMUM_WAIT_OBJECTS ? WAIT_OBJECT_0 + code : WAIT_FAILED;
    }

private:
    static std::vector<std::string> arguments(const std::vector<Waited>& objects, WaitMode mode) {
        std::vector<std::string> words{"wait-any", "10000",
                                       mode == WaitMode::AnyInPoll ? "messages"
                                       : mode == WaitMode::All     ? "all"
                                                                   : "plain"};
        for (const Waited& object : objects) words.push_back(object.name);
        return words;
    }
    PeerProcess peer_;
};

}  // namespace

std::unique_ptr<AnyWait> startWaitInPeer(const std::vector<Waited>& objects, WaitMode mode) {
    return std::make_unique<PeerWait>(objects, mode);
}

Sleepers threadsOf(pid_t pid) {
    Sleepers threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        threads.emplace_back(pid, std::stoi(task.path().filename()));
    return threads;
}
