#include "configuration_watch.h"

#include <log4cxx/propertyconfigurator.h>

#include "agent_setup.h"

namespace msgagent {

ConfigurationWatch::ConfigurationWatch(std::filesystem::path file, std::chrono::milliseconds period)
    : file_(std::move(file)), period_(period) {
    Configure();
    thread_ = std::thread([this] { Run(); });
}

ConfigurationWatch::~ConfigurationWatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
}

void ConfigurationWatch::Configure() {
    std::error_code error;
    configured_ = std::filesystem::last_write_time(file_, error);
    log4cxx::PropertyConfigurator::configure(log4cxx::File(file_.string()));
}

void ConfigurationWatch::Run() {
    std::unique_lock lock(mutex_);
    while (!stop_.wait_for(lock, period_, [this] { return stopping_; })) {
        std::error_code error;
        auto written = std::filesystem::last_write_time(file_, error);
        if (!error && written != configured_ && IsTrustedConfiguration(file_)) Configure();
    }
}

}  // namespace msgagent
