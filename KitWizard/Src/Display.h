// Whether the wizard's run can go on on the display it was given (DisplayCheck.h chooses the platform).
#pragma once

// After the application object is made. Where the display asked for could not be opened, or none was named, a
// silent run goes on without one (noting a display that could not be opened in its run log); a run with pages,
// which need one, says so in its run log and on standard error, and cannot.
bool displayServesRun();
