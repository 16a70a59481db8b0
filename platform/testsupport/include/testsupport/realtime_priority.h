// Whether this process may give its threads realtime priorities (root or CAP_SYS_NICE).
#pragma once

namespace testsupport {

bool mayUseRealtimePriorities();

}  // namespace testsupport
