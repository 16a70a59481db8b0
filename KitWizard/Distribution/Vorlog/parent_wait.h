// Vorlog's wait for the program that started it: the configuration starts Vorlog before it has installed
// everything that the snapshot describes.
#pragma once

#include <chrono>

// Returns once the starter has ended, or at the limit; at once when it is already gone. The starter is the
// process named in the environment (vorlog_starter.h), or the parent process when none is named there.
void waitForStarterToEnd(std::chrono::milliseconds limit);
