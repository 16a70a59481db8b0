#include <syslog.h>

#include "win/base.h"

void OutputDebugStringA(LPCSTR text) {
    if (text) syslog(LOG_DEBUG, "%s", text);
}
