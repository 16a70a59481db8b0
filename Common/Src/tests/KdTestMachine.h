// A machine root with COM initialised on the test's thread, optionally with the log manager
// registered, and readers for what reports leave behind: event log records and the log manager's file.
#pragma once

#include <string>
#include <vector>

#include "KdEventLog.h"
#include "testsupport/scoped_machine_root.h"

class KdTestMachine {
public:
    explicit KdTestMachine(bool withLogManager = true);
    ~KdTestMachine();

    // Every record of the Application log, oldest first.
    std::vector<CKdEventLogRecord> events() const;
    // The log manager's log file ("" when nothing was written).
    std::string logManagerFile() const;
    void setHelpWebServer(const WCHAR* value);

    testsupport::ScopedMachineRoot root;
};

std::string narrow(const CKdString& text);
