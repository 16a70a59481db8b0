// The context a service process starts in, the same whoever starts it: the machine's environment with the
// service's own, umask 0022, nice 0 and a fixed limit of open descriptors. Nothing of the starter's session
// (its umask, limits, priority, login variables or desktop) reaches the service.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

namespace win::svc {

// The limit of open descriptors (RLIMIT_NOFILE, soft and hard) of every service process: fixed, so that the SNMP
// service's cap on stream connections does not depend on who starts it; room for thousands of stream peers and
// named objects, far below the kernel's ceiling (fs.nr_open, 1,048,576 by default). A caller without the right
// to raise its hard limit (CAP_SYS_RESOURCE) gives a service all of its hard limit where that is lower.
inline constexpr rlim_t kServiceOpenFiles = 65536;

// The environment of a service process, as "NAME=value" entries: a standard PATH, HOME (the home of the user
// the service runs as) and LANG; then the service's own "Environment" entries, each replacing a variable of
// its name in any case; then the platform's own variables, the caller's ORVIK_* (the machine root and the
// platform's switches) and the sanitizer runtime's options; last the start channel, on descriptor channelFd.
std::vector<std::string> serviceEnvironment(const std::vector<std::u16string>& ownEntries, int channelFd);

// Gives the calling process a service's umask, nice value and limit of open descriptors. Async-signal-safe,
// for the time between fork and exec. A priority that the caller may not raise (it is not root) stays as it was.
void enterServiceContext();

}  // namespace win::svc
