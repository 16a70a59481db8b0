// Vorlog's wait for the program that started it: the configuration starts Vorlog before it has installed
// everything that the snapshot describes.
#pragma once

#include <chrono>

// Returns once the parent process has ended, or at the limit; at once when the parent is already gone.
void waitForParentToEnd(std::chrono::milliseconds limit);
