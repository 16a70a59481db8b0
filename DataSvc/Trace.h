// Logging conventions of DataSvc's classes: "Entering %s" and "Exiting  %s" at debug level around each
// operation, and failures followed by " hr = [0x%08x]".
#pragma once

#include <log4cxx/logger.h>

#include <string>

#include "win/base.h"

namespace datasvc {

// " hr = [0x%08x]" for a failure code.
std::string hrText(HRESULT hr);

// Logs entry when made and exit when it goes.
class MethodTrace {
public:
    MethodTrace(const log4cxx::LoggerPtr& logger, const char* name) : logger_(logger), name_(name) {
        LOG4CXX_DEBUG(logger_, "Entering " << name_);
    }
    ~MethodTrace() { LOG4CXX_DEBUG(logger_, "Exiting  " << name_); }
    MethodTrace(const MethodTrace&) = delete;
    MethodTrace& operator=(const MethodTrace&) = delete;

private:
    const log4cxx::LoggerPtr& logger_;
    const char* name_;
};

}  // namespace datasvc
