// Signals an event whenever a log's store files change (NotifyChangeEventLog).
#pragma once

#include <filesystem>
#include <memory>
#include <thread>

#include "win/base.h"

namespace win::evt {

class ChangeWatcher {
public:
    // Null with the last error set when the store's folder cannot be watched.
    static std::unique_ptr<ChangeWatcher> start(const std::filesystem::path& storeFile,
                                                std::shared_ptr<win::KernelObject> event);
    ~ChangeWatcher();
    ChangeWatcher(const ChangeWatcher&) = delete;
    ChangeWatcher& operator=(const ChangeWatcher&) = delete;

private:
    ChangeWatcher(int inotifyFd, int stopFd, std::string storeName, std::shared_ptr<win::KernelObject> event);
    void run();
    void signal();

    int inotifyFd_;
    int stopFd_;
    std::string storeName_;  // the store file's name; its -wal and -journal files start with it
    std::shared_ptr<win::KernelObject> event_;
    std::thread thread_;
};

}  // namespace win::evt
