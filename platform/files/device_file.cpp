#include "device_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace win {
namespace {

constexpr uint32_t kStatusPending = 0x103;
constexpr uint32_t kStatusNotFound = 0xC0000034;
constexpr uint32_t kStatusHostGone = 0xC00000C0;  // STATUS_DEVICE_DOES_NOT_EXIST

// A socket folder that only root or this user can change (so no one else can stand in for the host). `denied`
// is set when this user may not look into it.
bool trustedDirectory(const std::filesystem::path& directory, bool& denied) {
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0) {
        denied = errno == EACCES;
        return false;
    }
    return S_ISDIR(info.st_mode) && (info.st_uid == 0 || info.st_uid == ::geteuid()) && (info.st_mode & 022) == 0;
}

// A connection to a host that is root or this user; -1 without one, with `denied` set when the socket refuses
// this user.
int connectTo(const std::filesystem::path& path, bool& denied) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        denied = denied || errno == EACCES || errno == EPERM;
        ::close(fd);
        return -1;
    }
    if (!device::peerIsTrusted(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The host's answer to a Create on this connection, or nullopt when it has gone.
std::optional<uint32_t> createOn(int fd, std::u16string_view linkName, DWORD access) {
    if (!device::sendMessage(fd, device::Kind::Create, 0, &access, sizeof access, linkName.data(),
                             linkName.size() * sizeof(char16_t)))
        return std::nullopt;
    device::Header header;
    std::vector<uint8_t> body;
    device::ReplyHead reply;
    // The host sends nothing else before a request, so this reader leaves no bytes of the stream behind.
    device::MessageReader messages(fd);
    if (!messages.next(header, body) || header.kind != static_cast<uint8_t>(device::Kind::Reply) ||
        body.size() < sizeof reply)
        return std::nullopt;
    std::memcpy(&reply, body.data(), sizeof reply);
    return reply.status;
}

bool isError(uint32_t status) { return (status >> 30) == 3; }
bool isWarning(uint32_t status) { return (status >> 30) == 2; }

}  // namespace

DWORD win32ErrorOfNtStatus(uint32_t status) {
    switch (status) {
    case 0: return ERROR_SUCCESS;
    case 0x00000103: return ERROR_IO_PENDING;
    case 0x80000005: return ERROR_MORE_DATA;
    case 0xC0000001: return ERROR_GEN_FAILURE;
    case 0xC0000002: return ERROR_INVALID_FUNCTION;
    case 0xC0000008: return ERROR_INVALID_HANDLE;
    case 0xC000000D: return ERROR_INVALID_PARAMETER;
    case 0xC000000E: return ERROR_FILE_NOT_FOUND;
    case 0xC0000010: return ERROR_INVALID_FUNCTION;
    case 0xC0000011: return ERROR_HANDLE_EOF;
    case 0xC0000017: return ERROR_NOT_ENOUGH_MEMORY;
    case 0xC0000022: return ERROR_ACCESS_DENIED;
    case 0xC0000023: return ERROR_INSUFFICIENT_BUFFER;
    case 0xC0000034: return ERROR_FILE_NOT_FOUND;
    case 0xC000003A: return ERROR_PATH_NOT_FOUND;
    case 0xC0000056: return ERROR_ACCESS_DENIED;
    case 0xC000009A: return 1450;  // ERROR_NO_SYSTEM_RESOURCES
    case 0xC00000A3: return ERROR_NOT_READY;
    case 0xC00000BB: return ERROR_NOT_SUPPORTED;
    case 0xC00000C0: return ERROR_DEV_NOT_EXIST;
    case 0xC00000E8: return 1784;  // ERROR_INVALID_USER_BUFFER
    case 0xC0000120: return ERROR_OPERATION_ABORTED;
    case 0xC0000184: return 22;  // ERROR_BAD_COMMAND
    case 0xC0000206: return 1784;
    case 0xC0000225: return ERROR_NOT_FOUND;
    default: return ERROR_MR_MID_NOT_FOUND;
    }
}

std::shared_ptr<DeviceFile> DeviceFile::open(std::u16string_view linkName, DWORD access, bool overlapped) {
    std::filesystem::path directory = device::socketDirectory();
    std::error_code error;
    bool denied = false;  // a host this user may not ask: it may have the device
    if (trustedDirectory(directory, denied)) {
        for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
            int fd = connectTo(entry.path(), denied);
            if (fd < 0) continue;
            auto status = createOn(fd, linkName, access);
            if (!status || *status == kStatusNotFound) {
                ::close(fd);
                continue;
            }
            if (isError(*status)) {
                ::close(fd);
                SetLastError(win32ErrorOfNtStatus(*status));
                return nullptr;
            }
            return std::make_shared<DeviceFile>(fd, overlapped);
        }
    }
    SetLastError(denied ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return nullptr;
}

DeviceFile::DeviceFile(int fd, bool overlapped) : fd_(fd), overlapped_(overlapped) {
    reader_ = std::thread([this] { receiveReplies(); });
}

DeviceFile::~DeviceFile() {
    {
        std::unique_lock lock(lock_);
        uint64_t id = nextId_++;
        pending_[id] = Pending{};
        lock.unlock();
        bool sent;
        {
            std::lock_guard send(sendLock_);
            sent = device::sendMessage(fd_.get(), device::Kind::Cleanup, id, nullptr, 0);
        }
        lock.lock();
        changed_.wait(lock, [&] { return !sent || hostGone_ || pending_.at(id).done; });
    }
    ::shutdown(fd_.get(), SHUT_RDWR);
    reader_.join();
}

void DeviceFile::receiveReplies() {
    device::runAsHandOverThread();
    device::Header header;
    std::vector<uint8_t> body;
    device::ReplyHead reply;
    device::MessageReader messages(fd_.get());
    while (messages.next(header, body)) {
        if (header.kind == static_cast<uint8_t>(device::Kind::Pending)) {
            std::lock_guard lock(lock_);
            auto it = pending_.find(header.id);
            if (it != pending_.end()) it->second.pendingReturned = true;
            changed_.notify_all();
            continue;
        }
        if (header.kind != static_cast<uint8_t>(device::Kind::Reply) || body.size() < sizeof reply) break;
        std::memcpy(&reply, body.data(), sizeof reply);
        std::unique_lock lock(lock_);
        complete(lock, header.id, reply.status, (reply.flags & device::kPendingReturned) != 0, reply.information,
                 body.data() + sizeof reply, body.size() - sizeof reply);
    }
    std::unique_lock lock(lock_);
    hostGone_ = true;
    std::vector<uint64_t> open;
    for (const auto& [id, request] : pending_)
        if (!request.done) open.push_back(id);
    for (uint64_t id : open) complete(lock, id, kStatusHostGone, false, 0, nullptr, 0);
    changed_.notify_all();
}

// Delivers a completion; a request with an OVERLAPPED leaves the table here once its caller has returned, a
// synchronous one when its caller has read it. A refusal before pending of an asynchronous request fills its
// OVERLAPPED (so that GetOverlappedResult tells the same error) but leaves its event unset: the caller's call
// fails with it.
void DeviceFile::complete(std::unique_lock<std::mutex>& lock, uint64_t id, uint32_t status, bool pendingReturned,
                          uint64_t information, const uint8_t* data, size_t size) {
    auto it = pending_.find(id);
    if (it == pending_.end() || it->second.done) return;
    Pending& request = it->second;
    request.pendingReturned = request.pendingReturned || pendingReturned;
    size_t copied = std::min<size_t>(size, request.outputSize);
    if (copied) std::memcpy(request.output, data, copied);
    uint64_t transferred = std::min<uint64_t>(information, request.output ? request.outputSize : information);
    request.done = true;
    request.status = status;
    request.information = transferred;
    std::shared_ptr<IoCompletionSignal> event;
    if (request.overlapped) {
        request.overlapped->InternalHigh = static_cast<ULONG_PTR>(transferred);
        // as the Windows conversion of an NTSTATUS to ULONG_PTR: sign-extended
        std::atomic_ref<ULONG_PTR>(request.overlapped->Internal)
            .store(static_cast<ULONG_PTR>(static_cast<int32_t>(status)), std::memory_order_release);
        const bool refused = request.asynchronous && !request.pendingReturned && isError(status);
        if (!refused) event = std::move(request.event);
    }
    if (request.overlapped && request.callerAnswered) pending_.erase(it);
    changed_.notify_all();
    if (event) {
        lock.unlock();
        event->setSignal();
        lock.lock();
    }
}

BOOL DeviceFile::submit(device::Kind kind, const void* head, size_t headSize, const void* tail, size_t tailSize,
                        void* output, DWORD outputSize, LPDWORD bytes, LPOVERLAPPED overlapped) {
    bool asynchronous = overlapped && overlapped_;
    if (!overlapped && !bytes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (bytes) *bytes = 0;
    Pending request;
    request.output = output;
    request.outputSize = output ? outputSize : 0;
    if (overlapped) {
        request.asynchronous = asynchronous;
        request.callerAnswered = !asynchronous;
        if (overlapped->hEvent) {
            request.event = std::dynamic_pointer_cast<IoCompletionSignal>(lookupHandle(overlapped->hEvent));
            if (!request.event) return FALSE;  // ERROR_INVALID_HANDLE
            request.event->resetSignal();
        }
        overlapped->InternalHigh = 0;
        std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(kStatusPending, std::memory_order_release);
        request.overlapped = overlapped;
    }
    std::unique_lock lock(lock_);
    if (hostGone_) {
        lock.unlock();
        if (overlapped) overlapped->Internal = static_cast<ULONG_PTR>(static_cast<int32_t>(kStatusHostGone));
        SetLastError(ERROR_DEV_NOT_EXIST);
        return FALSE;
    }
    uint64_t id = nextId_++;
    pending_[id] = std::move(request);
    lock.unlock();
    {
        std::lock_guard send(sendLock_);
        device::sendMessage(fd_.get(), kind, id, head, headSize, tail, tailSize);  // a lost host completes it
    }
    if (asynchronous) {
        lock.lock();
        return answerAsynchronous(lock, id, bytes);
    }
    if (overlapped) return result(overlapped, bytes, true);
    lock.lock();
    changed_.wait(lock, [&] { return pending_.at(id).done; });
    Pending done = pending_.at(id);
    pending_.erase(id);
    lock.unlock();
    if (bytes) *bytes = static_cast<DWORD>(done.information);
    if (isError(done.status) || isWarning(done.status)) {
        SetLastError(win32ErrorOfNtStatus(done.status));
        return FALSE;
    }
    return TRUE;
}

// Once the driver has made the request pending (ERROR_IO_PENDING) or completed it: a refusal fails the call with
// its error, any other completion returns as a synchronous call does.
BOOL DeviceFile::answerAsynchronous(std::unique_lock<std::mutex>& lock, uint64_t id, LPDWORD bytes) {
    changed_.wait(lock, [&] {
        const Pending& request = pending_.at(id);
        return request.done || request.pendingReturned;
    });
    auto it = pending_.find(id);
    const Pending request = it->second;
    if (request.done) {
        pending_.erase(it);
    } else {
        it->second.callerAnswered = true;
    }
    lock.unlock();
    if (request.pendingReturned) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    if (bytes) *bytes = static_cast<DWORD>(request.information);
    if (isError(request.status) || isWarning(request.status)) {
        SetLastError(win32ErrorOfNtStatus(request.status));
        return FALSE;
    }
    return TRUE;
}

BOOL DeviceFile::read(LPVOID buffer, DWORD length, LPDWORD bytes, LPOVERLAPPED overlapped) {
    return submit(device::Kind::Read, &length, sizeof length, nullptr, 0, buffer, length, bytes, overlapped);
}

BOOL DeviceFile::write(LPCVOID buffer, DWORD length, LPDWORD bytes, LPOVERLAPPED overlapped) {
    return submit(device::Kind::Write, buffer, length, nullptr, 0, nullptr, 0, bytes, overlapped);
}

BOOL DeviceFile::control(DWORD code, LPVOID input, DWORD inputSize, LPVOID output, DWORD outputSize, LPDWORD bytes,
                         LPOVERLAPPED overlapped) {
    device::ControlHead head{code, output ? outputSize : 0};
    return submit(device::Kind::Control, &head, sizeof head, input, input ? inputSize : 0, output, outputSize, bytes,
                  overlapped);
}

BOOL DeviceFile::cancel(LPOVERLAPPED overlapped, bool all) {
    std::vector<uint64_t> ids;
    {
        std::lock_guard lock(lock_);
        for (const auto& [id, request] : pending_)
            if (!request.done && request.overlapped && (all || request.overlapped == overlapped)) ids.push_back(id);
    }
    if (ids.empty() && !all) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    std::lock_guard send(sendLock_);
    for (uint64_t id : ids) device::sendMessage(fd_.get(), device::Kind::Cancel, id, nullptr, 0);
    return TRUE;
}

BOOL DeviceFile::result(LPOVERLAPPED overlapped, LPDWORD bytes, bool wait) {
    auto isPending = [&] {
        return std::atomic_ref<ULONG_PTR>(overlapped->Internal).load(std::memory_order_acquire) == kStatusPending;
    };
    std::unique_lock lock(lock_);
    if (isPending()) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        changed_.wait(lock, [&] { return !isPending(); });
    }
    lock.unlock();
    auto status = static_cast<uint32_t>(overlapped->Internal);
    if (bytes) *bytes = static_cast<DWORD>(overlapped->InternalHigh);
    if (isError(status) || isWarning(status)) {
        SetLastError(win32ErrorOfNtStatus(status));
        return FALSE;
    }
    return TRUE;
}

}  // namespace win
