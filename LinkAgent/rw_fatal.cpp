#include "rw_fatal.h"

#include <cstdlib>

#include "win/text.h"
#include "win/ui.h"

namespace linkagent {
namespace {

RWErrHandler g_handler = RWDefaultErrHandler;

}  // namespace

void RWDefaultErrHandler(const RWxmsg& error) {
    MessageBoxW(nullptr, win::toUtf16(error.why()).c_str(), u"Fatal Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
    std::exit(1);
}

RWErrHandler RWSetErrHandler(RWErrHandler handler) {
    RWErrHandler previous = g_handler;
    g_handler = handler ? handler : RWDefaultErrHandler;
    return previous;
}

void RWReportFatal(const RWxmsg& error) { g_handler(error); }

}  // namespace linkagent
