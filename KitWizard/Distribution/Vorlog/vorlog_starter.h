// How a program that starts Vorlog -waitforparent names itself to Vorlog: by its process id and start time, in
// Vorlog's environment. Vorlog then waits for that process and no other, even when the starter has ended before
// Vorlog looked and another process (a subreaper) adopted Vorlog, or when the id now belongs to another process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

struct Starter {
    pid_t pid;
    uint64_t startTime;  // as win::processStartTime gives it
};

// This process, to be named as the starter.
Starter thisProcessAsStarter();
// "VORLOG_STARTER=<process id> <start time>", for the environment of the Vorlog that the starter starts.
std::string starterEnvironmentEntry(const Starter& starter);
// The starter named in this process's environment; nullopt when none is named, or not in that form.
std::optional<Starter> namedStarter();
