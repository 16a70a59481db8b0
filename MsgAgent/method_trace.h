// "Entering %s" when an operation starts and "Exiting  %s" when it ends, at debug level.
#pragma once

#include <log4cxx/logger.h>

namespace msgagent {

class MethodTrace {
public:
    MethodTrace(log4cxx::LoggerPtr logger, const char* name) : logger_(std::move(logger)), name_(name) {
        LOG4CXX_DEBUG(logger_, "Entering " << name_);
    }
    ~MethodTrace() { LOG4CXX_DEBUG(logger_, "Exiting  " << name_); }
    MethodTrace(const MethodTrace&) = delete;
    MethodTrace& operator=(const MethodTrace&) = delete;

private:
    log4cxx::LoggerPtr logger_;
    const char* name_;
};

}  // namespace msgagent
