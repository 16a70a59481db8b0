// Access to the manager and to services, checked as Windows checks it: generic rights are mapped, and a
// caller that is not the machine's administrator is granted only the reading rights (connect, enumerate,
// query, interrogate). The administrator is root, or the owner of the machine root's folder (a private
// root made by a user, as tests make them).
#pragma once

#include "win/services.h"

namespace win::svc {

bool callerIsAdministrator();

// The rights granted for a request, or ERROR_ACCESS_DENIED (as the return value) when some are refused.
DWORD grantManagerAccess(DWORD desired, DWORD& granted);
DWORD grantServiceAccess(DWORD desired, DWORD& granted);

}  // namespace win::svc
