// A set that gives a wait for all objects its units at once sets aside, under each other object's lock, the unit it
// takes there for the wait, before it claims the wait; once the claim is made, it takes them. A holder of the records
// that dies in between leaves each record to its next holder, which settles it by the wait's word: the unit is taken
// for the wait when the wait was claimed for all its objects, else the record stays as it was. Either way the record
// is settled from what was written down before the claim, so a death in the middle of a take takes nothing twice.
#pragma once

#include "signal_cell.h"
#include "units.h"

namespace win::sync {

// Writes down the unit of the locked object that the wait of `taker` is to take (canTake holds).
void setAside(RecordLock& lock, WaitTicket wait, Taker taker);
// The wait was claimed for all its objects (`claimed`): takes the unit set aside for it; else leaves the record as it
// was. Either way the record is settled.
void settle(RecordLock& lock, bool claimed);
// The record's last holder died: settles a unit it left set aside, by the word of its wait in `table`.
void settleAfterDeath(RecordLock& lock, WaitTable* table);

}  // namespace win::sync
