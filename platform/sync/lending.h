// What a holder of an object's record writes down so that the next holder can settle the record after its death.
//
// A change that gives what the object then holds to the waits queued on it (a set, a release, a mutex given up by its
// owner or abandoned for it) is written down before it starts: the record as it was (phase Changing), then, once
// changed, what the change left (phase Placing), before any unit goes to a wait. Each unit handed to a wait is set
// aside before the wait's claim: the wait, its thread, and the record as it was; once the claim is made, the unit is
// taken for the wait. The next holder of a record whose holder died settles both:
//   - a unit set aside: the record is put back as it was, and the unit taken for the wait when its claim stands (the
//     settler checks a claim that its dead setter had not checked, as that setter would have); a wait the setter took
//     out of the queue for a claim it did not make goes back in its place (rows: SetterDequeued killed);
//   - a change: undone (the record put back as it was) while it was Changing, or Placing with no unit gone to a wait;
//     else finished, by giving what the object holds to the waits for any object queued on it.
// A settled record is as its holder left it had it lived on, or as it was before the change, and nothing is taken
// twice: a release of several units is all or nothing. A wait claimed for an object whose record shows a change or a
// unit in progress tries that record's lock before it returns: a change whose holder died is finished by it at the
// latest.
#pragma once

#include "signal_cell.h"
#include "units.h"

namespace win::sync {

enum class ChangePhase : uint32_t { None = 0, Changing = 1, Placing = 2 };

// A change of the locked record starts: the record as it is.
void beginChange(RecordLock& lock);
// The change is made: what it left. Units go to waits from now on.
void changeMade(RecordLock& lock);
void endChange(RecordLock& lock);

// Writes down the unit of the locked object that the sleeping wait of `taker` is to take (canTake holds), before its
// claim: `index` is the object's place among the wait's members, for a wait for any.
void setAside(RecordLock& lock, const Taker& taker, uint32_t index, bool forAll);
// The wait was claimed (`claimed`): takes the unit set aside for it; else leaves the record as it was. Either way the
// record is settled.
void settle(RecordLock& lock, bool claimed);

// The record's last holder died: settles a unit it left set aside, by the word of its wait in `table`, and undoes its
// change where no unit of it went to a wait. True when the change is left to finish (Placing).
bool settleAfterDeath(RecordLock& lock, WaitTable* table);

// The mutex's owner has ended (ownerIsGone): begins the change that frees the mutex as abandoned, whose units the
// caller then places. The waits watching the owner's word are woken once the lock is given up.
void abandonForTheOwner(RecordLock& lock);

// The record shows a change or a unit in progress (read without the lock).
bool inProgress(const SignalRecord& record);

}  // namespace win::sync
