// Threads of the process that sleep on futex words for the waits that sleep in poll and so cannot: the words that show
// the ends of their mutexes' owners (mutex_owners.h). A wait hands a relay its words, with what it saw in them, and
// polls an eventfd that the relay makes readable once one of them holds something else or is woken: a word that changed
// before the relay sleeps on it ends that sleep at once, so nothing between the wait's look and its poll is missed.
//
// Each relay thread sleeps on at most FUTEX_WAITV_MAX - 1 words; another starts whenever the words of the waits need
// it, and each lives as long as the process, so that every polling wait sleeps whatever their number. Row:
// CrossProcess.ManyPollingWaitsForOwnedMutexesSleep (past one thread's words, they looked every 100 ms). A relay
// thread starts with every signal blocked: it takes none of the process's signals, which stay the application's
// threads'. Row: CrossProcess.ARelayTakesNoSignalOfTheProcess (without the mask, a signal the application's threads
// all block, for one of them to take in sigwaitinfo, goes to the relay).
//
// A relay sleeps on the bell of its words' machine too, and names it to the kernel as its robust list's pending operation
// (wait_table_header.h): a wake at an owner's or heir's end that it takes as its process dies is passed on. Row: the
// mutex step table's heir killed at HeirLocked in poll (its own relay, watching for it, is moved to its slot lock with
// the next wait, and the kernel wakes the relay as the process dies).
//
// A wait that stops watching leaves its words in its relay's sleep until the relay wakes for something else. The kernel's
// one wake at an owner's or heir's end, or a move of the watchers (units.h), may thus reach a relay for a word that no
// wait of the process watches any more: the relay then settles that word's mutex itself (SignalCell::settler), so that
// the wake is not lost to the mutex's other waits. Row: the heir table's polling wait that ended before the heir died
// (without the settle, the next wait is not served).
#pragma once

#include <functional>
#include <span>

#include "signal_cell.h"

namespace win::sync {

struct RelayedWord {
    FutexWait word;
    std::function<void()> settle;  // settles the mutex whose owner the word shows
};

// The relays watching a wait's words from its construction to its destruction.
class RelayedWords {
public:
    // `bell`: the bell of the words' machine.
    RelayedWords(std::span<const RelayedWord> words, uint32_t* bell);
    ~RelayedWords();
    RelayedWords(const RelayedWords&) = delete;
    RelayedWords& operator=(const RelayedWords&) = delete;

    // The descriptor to poll; -1 when no relay can watch them (no descriptor or thread to be had, or no futex_waitv).
    int descriptor() const { return fd_; }

private:
    int fd_;
};

}  // namespace win::sync
