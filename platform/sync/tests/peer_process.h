// Runs the test peer program as a second process of the same machine root.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class PeerProcess {
public:
    // With `ownPidNamespace`, the peer is the first process of a PID namespace of its own: its process and thread id
    // there are 1.
    explicit PeerProcess(std::vector<std::string> arguments, bool ownPidNamespace = false);
    ~PeerProcess();  // kills and reaps the peer if it still runs
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool waitReady() { return waitFor("ready"); }  // the peer printed "ready" (within a few seconds)
    bool waitFor(const std::string& line);       // the peer printed that line (within 10 s)
    int exitCode(int timeoutMs = 10000);       // its exit code, or -1 if it did not end in time
    std::string output(int timeoutMs = 10000);  // what it prints until it closes its output (within the time)
    void kill();                               // SIGKILL and reap
    void killWithoutReaping();                 // SIGKILL; the peer stays a zombie until the end
    bool isStopped() const;                    // stopped by SIGSTOP
    pid_t pid() const { return pid_; }

private:
    bool readUntil(std::string& seen, const std::function<bool(const std::string&)>& enough, int timeoutMs);

    pid_t pid_ = -1;
    int output_ = -1;
};

// Runs the peer to its end; its exit code.
int runPeer(std::initializer_list<std::string> arguments);
