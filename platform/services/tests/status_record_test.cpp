// Status records: a dead or reused process id reads stopped, and concurrent writers never tear a record.
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "status_record.h"
#include "testsupport/scoped_machine_root.h"

namespace {

using namespace win::svc;

// Only the type, the running state, the pid and its start time are set; everything else keeps the
// default of a fresh StatusRecord, so the checks below turn on the pid and start time alone.
StatusRecord runningRecord(pid_t pid, uint64_t startTime) {
    StatusRecord record;
    record.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    record.status.dwCurrentState = SERVICE_RUNNING;
    record.status.dwProcessId = static_cast<DWORD>(pid);
    record.processStartTime = startTime;
    return record;
}

TEST(StatusRecord, ActiveRecordNeedsItsOwnLiveProcess) {
    uint64_t ourStart = win::processStartTime(::getpid());
    // The checks below need a real start time to compare against; without one there would be
    // nothing to tell a live process from a reused pid.
    ASSERT_NE(ourStart, 0u);
    EXPECT_EQ(effectiveStatus(runningRecord(::getpid(), ourStart)).dwCurrentState, SERVICE_RUNNING);

    // The same pid with another start time is another process that reuses the number.
    SERVICE_STATUS_PROCESS reused = effectiveStatus(runningRecord(::getpid(), ourStart + 1));
    EXPECT_EQ(reused.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(reused.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    EXPECT_EQ(reused.dwProcessId, 0u);
    // A pid that no live process is expected to hold reads stopped as well, whatever start time
    // the record carries.
    EXPECT_EQ(effectiveStatus(runningRecord(0x7ffffff0, 12345)).dwCurrentState, SERVICE_STOPPED);
}

TEST(StatusRecord, ReadersNeverSeeAHalfWrittenRecord) {
    testsupport::ScopedMachineRoot root;
    // A name that was never stored still loads, as a stopped record.
    EXPECT_EQ(loadStatusRecord(u"Fresh", SERVICE_WIN32_OWN_PROCESS)->status.dwCurrentState, SERVICE_STOPPED);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 4; ++writer)
        threads.emplace_back([&, writer] {
            for (DWORD i = 0; i < 500; ++i) {
                StatusRecord record;
                record.status.dwCurrentState = SERVICE_RUNNING;
                // Each writer writes its own values: writer 2 at i = 3 writes 3 * 4 + 2 = 14,
                // which no other write uses, so a record made of two writes shows unequal fields.
                record.status.dwCheckPoint = i * 4 + static_cast<DWORD>(writer);
                record.status.dwWaitHint = record.status.dwCheckPoint;  // both halves of one write
                record.processStartTime = record.status.dwCheckPoint;
                storeStatusRecord(u"Busy", record);
            }
        });
    for (int reader = 0; reader < 4; ++reader)
        threads.emplace_back([&] {
            while (!done) {
                // The readers ask for "busy" while the writers store under "Busy".
                StatusRecord record = *loadStatusRecord(u"busy", SERVICE_WIN32_OWN_PROCESS);
                if (record.status.dwCheckPoint != record.status.dwWaitHint ||
                    record.processStartTime != record.status.dwCheckPoint)
                    ++torn;
            }
        });
    // The writers are the first four threads; only once all of them have ended is done set, so the
    // readers keep loading for the whole span of writes.
    for (int writer = 0; writer < 4; ++writer) threads[writer].join();
    done = true;
    for (size_t i = 4; i < threads.size(); ++i) threads[i].join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
