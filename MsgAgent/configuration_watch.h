// Re-reads the agent's log configuration when it changes, checking every period, until stopped. It takes
// the place of log4cxx's own watchdog, whose thread keeps the host process from ending.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace msgagent {

class ConfigurationWatch {
public:
    // Configures log4cxx from the file now, then again whenever its modification time changes and it is
    // still trusted (see IsTrustedConfiguration).
    ConfigurationWatch(std::filesystem::path file, std::chrono::milliseconds period);
    ~ConfigurationWatch();  // stops the thread
    ConfigurationWatch(const ConfigurationWatch&) = delete;
    ConfigurationWatch& operator=(const ConfigurationWatch&) = delete;

private:
    void Configure();
    void Run();

    std::filesystem::path file_;
    std::chrono::milliseconds period_;
    std::filesystem::file_time_type configured_{};
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace msgagent
