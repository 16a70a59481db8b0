// The handler of an error that is reported rather than thrown. The default shows the message in a task-modal
// "Fatal Error" box and ends the process with exit code 1. LinkAgent installs none: its errors are thrown.
#pragma once

#include "rw_error.h"

namespace linkagent {

using RWErrHandler = void (*)(const RWxmsg& error);

// Installs a handler (null: the default) and returns the one it replaces.
RWErrHandler RWSetErrHandler(RWErrHandler handler);
// Hands the error to the installed handler.
void RWReportFatal(const RWxmsg& error);
[[noreturn]] void RWDefaultErrHandler(const RWxmsg& error);

}  // namespace linkagent
