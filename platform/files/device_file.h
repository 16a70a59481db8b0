// The user side of a device opened with CreateFile("\\.\NAME"): a connection to the driver host that has the
// device, with a reader thread that delivers every completion into its request (and its OVERLAPPED).
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "device_protocol.h"
#include "win/files.h"

namespace win {

class DeviceFile : public KernelObject {
public:
    // Null with the error set: ERROR_FILE_NOT_FOUND when no driver host has the device, ERROR_ACCESS_DENIED when
    // none that this user may ask has it and a host refused this user.
    static std::shared_ptr<DeviceFile> open(std::u16string_view linkName, DWORD access, bool overlapped);
    // Cleanup: pending requests are cancelled and their completions delivered before the connection closes.
    ~DeviceFile() override;

    BOOL read(LPVOID buffer, DWORD length, LPDWORD bytes, LPOVERLAPPED overlapped);
    BOOL write(LPCVOID buffer, DWORD length, LPDWORD bytes, LPOVERLAPPED overlapped);
    BOOL control(DWORD code, LPVOID input, DWORD inputSize, LPVOID output, DWORD outputSize, LPDWORD bytes,
                 LPOVERLAPPED overlapped);
    BOOL cancel(LPOVERLAPPED overlapped, bool all);
    BOOL result(LPOVERLAPPED overlapped, LPDWORD bytes, bool wait);

    explicit DeviceFile(int fd, bool overlapped);

private:
    struct Pending {
        void* output = nullptr;
        DWORD outputSize = 0;
        LPOVERLAPPED overlapped = nullptr;
        std::shared_ptr<IoCompletionSignal> event;
        bool done = false;
        uint32_t status = 0;
        uint64_t information = 0;
        // An overlapped request on an overlapped handle: its caller waits until the driver has either made it
        // pending or completed it, and returns what Windows returns for that.
        bool asynchronous = false;
        bool callerAnswered = true;   // the caller has returned: a completion leaves the table at once
        bool pendingReturned = false;  // the driver made it pending: its result goes through the OVERLAPPED
    };

    BOOL submit(device::Kind kind, const void* head, size_t headSize, const void* tail, size_t tailSize,
                void* output, DWORD outputSize, LPDWORD bytes, LPOVERLAPPED overlapped);
    void receiveReplies();
    void complete(std::unique_lock<std::mutex>& lock, uint64_t id, uint32_t status, bool pendingReturned,
                  uint64_t information, const uint8_t* data, size_t size);
    BOOL answerAsynchronous(std::unique_lock<std::mutex>& lock, uint64_t id, LPDWORD bytes);

    UniqueFd fd_;
    bool overlapped_;
    std::mutex sendLock_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<uint64_t, Pending> pending_;
    uint64_t nextId_ = 1;
    bool hostGone_ = false;
    std::thread reader_;
};

}  // namespace win
