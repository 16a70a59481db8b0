// The reads a stand-in driver keeps pending until it has data for them; a cancel takes a read back.
// Kept in the driver's (zeroed) pool state: initialize() before the first read.
#pragma once

#include "win/kernel.h"

namespace testsupport {

class PendingReads {
public:
    void initialize();
    // Queues the read and returns STATUS_PENDING; completes it cancelled when it was cancelled already.
    NTSTATUS queue(PIRP irp);
    // Completes the oldest read with the data, cut to the read's length; false when none is queued.
    bool deliver(const void* data, ULONG size);
    ULONG count() const { return count_; }

private:
    static void cancel(PDEVICE_OBJECT, PIRP irp);
    // The oldest queued read whose cancel routine could still be taken back, or NULL.
    PIRP take();

    KSPIN_LOCK lock_;
    LIST_ENTRY reads_;
    ULONG count_;
};

}  // namespace testsupport
