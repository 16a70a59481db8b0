// A thread of the process that sleeps on futex words for the waits that sleep in poll and so cannot: the words that
// show the ends of their mutexes' owners (mutex_owners.h). A wait hands it the words, with what it saw in them, and
// polls an eventfd that the relay makes readable once one of them holds something else: a word that changed before
// the relay sleeps on it ends that sleep at once, so nothing between the wait's look and its poll is missed. The thread
// starts with the first such wait and sleeps on at most FUTEX_WAITV_MAX - 1 words at once.
#pragma once

#include <span>

#include "signal_cell.h"

namespace win::sync {

// The relay watching a wait's words from its construction to its destruction.
class RelayedWords {
public:
    // `alarm`: the word among them the wait names to the kernel while it sleeps (mutex_owners.h), which the relay names
    // in its place.
    RelayedWords(std::span<const FutexWait> words, uint32_t* alarm);
    ~RelayedWords();
    RelayedWords(const RelayedWords&) = delete;
    RelayedWords& operator=(const RelayedWords&) = delete;

    // The descriptor to poll; -1 when the relay cannot watch them (no descriptor or thread to be had, more words than
    // it can sleep on, or no futex_waitv).
    int descriptor() const { return fd_; }

private:
    int fd_;
};

}  // namespace win::sync
