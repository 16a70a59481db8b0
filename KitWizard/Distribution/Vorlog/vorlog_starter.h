// How a program that starts Vorlog -waitforparent names itself to Vorlog: by its process id and start time, in
// Vorlog's environment. Vorlog then waits for that process and no other, even when the starter has ended before
// Vorlog looked and another process (a subreaper) adopted Vorlog, or when the id now belongs to another process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

struct Starter {
    pid_t pid;
    uint64_t startTime;  // as win::processStartTime gives it

    bool operator==(const Starter&) const = default;
};

// This process, to be named as the starter.
Starter thisProcessAsStarter();
// "VORLOG_STARTER=<process id> <start time>", for the environment of the Vorlog that the starter starts.
std::string starterEnvironmentEntry(const Starter& starter);

// Whom Vorlog -waitforparent waits for.
struct StarterToWaitFor {
    enum class Kind {
        kParent,  // none is named: the parent process
        kNamed,   // the starter named
        kNone,    // the value names no other process: the starter is gone
    } kind;
    Starter named{};  // for kNamed

    bool operator==(const StarterToWaitFor&) const = default;
};

// By a value of VORLOG_STARTER, nullptr when it is not set. The value names a starter when it is exactly what
// starterEnvironmentEntry writes after the '=': a positive process id and a start time, in decimal digits that fit
// their types, split by one space, with nothing else before, between or after. A value that does not, or that
// names this process, names no starter that is still running.
StarterToWaitFor starterToWaitFor(const char* value);
// By this process's environment.
StarterToWaitFor starterToWaitFor();
