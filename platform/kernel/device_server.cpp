#include "device_server.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <iterator>
#include <list>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "device_protocol.h"
#include "io_manager.h"
#include "win/text.h"

namespace win::kernel {
namespace {

using device::Kind;

// While a client leaves more than this of its replies unsent, its next requests are not read.
constexpr size_t kMaxUnsentReplyBytes = 1u << 20;
// A client that does not take the replies left when its connection ends holds the connection no longer.
constexpr auto kLastRepliesTimeout = std::chrono::seconds(5);

class Connection;

// The requests completed on this thread inside its open CompletionBatch: their replies are queued and not yet
// sent; each stays in its connection's pending table (which keeps the connection) until the batch ends.
struct HeldCompletions {
    int depth = 0;
    std::vector<std::pair<Connection*, std::vector<uint64_t>>> connections;

    void add(Connection* connection, uint64_t id) {
        auto it = std::find_if(connections.begin(), connections.end(),
                               [&](const auto& entry) { return entry.first == connection; });
        if (it == connections.end()) it = connections.insert(connections.end(), {connection, {}});
        it->second.push_back(id);
    }
};
thread_local HeldCompletions held;

// One client's open of a device: a file object, its pending IRPs and the replies on their way out. When it has
// finished, it adds one to the eventfd `ended`.
class Connection {
public:
    Connection(int fd, int ended) : fd_(fd), messages_(fd), ended_(ended) {}
    ~Connection() {
        if (reader_.joinable()) reader_.join();
    }

    void start() { reader_ = std::thread([this] { run(); }); }
    void stopReading() {
        ::shutdown(fd_.get(), SHUT_RD);
        std::lock_guard lock(replyLock_);
        readingStopped_ = true;
        repliesSent_.notify_all();
    }
    bool finished() {
        std::lock_guard lock(lock_);
        return finished_;
    }

    // Requests completed inside the calling thread's batch: their replies go out (or to the writer), then they
    // leave the table. The connection may end as soon as they have left.
    void releaseHeld(const std::vector<uint64_t>& ids) {
        sendQueuedReplies();
        retire(ids);
    }

private:
    void run() {
        device::runAsHandOverThread();  // the writer started below too
        std::thread writer([this] { writeReplies(); });
        if (open()) serveRequests();
        if (file_) {
            if (!cleanedUp_) cleanup();
            dereferenceFileObject(file_);  // close
        }
        {
            std::unique_lock lock(replyLock_);
            writerStop_ = true;
            repliesQueued_.notify_all();
            if (!repliesSent_.wait_for(lock, kLastRepliesTimeout, [&] { return writerEnded_; }))
                ::shutdown(fd_.get(), SHUT_RDWR);  // fails the send the writer is blocked in
        }
        writer.join();
        ::shutdown(fd_.get(), SHUT_RDWR);  // the client sees the end now, not when the connection is reaped
        {
            std::lock_guard lock(lock_);
            finished_ = true;
        }
        const uint64_t one = 1;
        (void)!::write(ended_, &one, sizeof one);
    }

    bool open() {
        device::Header header;
        std::vector<uint8_t> body;
        if (!messages_.next(header, body) || header.kind != static_cast<uint8_t>(Kind::Create) ||
            body.size() < sizeof(uint32_t) || (body.size() - sizeof(uint32_t)) % sizeof(char16_t) != 0)
            return false;
        uint32_t access;
        std::memcpy(&access, body.data(), sizeof access);
        std::u16string name((body.size() - sizeof access) / sizeof(char16_t), u'\0');
        std::memcpy(name.data(), body.data() + sizeof access, name.size() * sizeof(char16_t));
        PDEVICE_OBJECT device = nullptr;
        NTSTATUS status = findDeviceByLink(u"\\DosDevices\\" + name, device);
        if (NT_SUCCESS(status)) status = openFileObject(device, access, file_);
        queueReply(header.id, {static_cast<uint32_t>(status), 0, 0}, nullptr, 0);
        return NT_SUCCESS(status);
    }

    void serveRequests() {
        device::Header header;
        std::vector<uint8_t> body;
        for (;;) {
            awaitReplyRoom();
            if (!messages_.next(header, body)) return;
            switch (static_cast<Kind>(header.kind)) {
            case Kind::Read:
            case Kind::Write:
            case Kind::Control: {
                ClientRequest request{};
                if (!parseRequest(static_cast<Kind>(header.kind), body, request)) return;
                if (cleanedUp_) {
                    queueReply(header.id, {static_cast<uint32_t>(STATUS_DELETE_PENDING), 0, 0}, nullptr, 0);
                    break;
                }
                if (!submit(header.id, request)) return;
                break;
            }
            case Kind::Cancel: cancel(header.id); break;
            case Kind::Cleanup:
                if (!cleanedUp_) cleanup();
                queueReply(header.id, {STATUS_SUCCESS, 0, 0}, nullptr, 0);
                break;
            default: return;  // a malformed stream ends the open
            }
        }
    }

    static bool parseRequest(Kind kind, const std::vector<uint8_t>& body, ClientRequest& request) {
        switch (kind) {
        case Kind::Read:
            if (body.size() != sizeof(uint32_t)) return false;
            request.majorFunction = IRP_MJ_READ;
            std::memcpy(&request.outputLength, body.data(), sizeof(uint32_t));
            return request.outputLength <= device::kMaxData;
        case Kind::Write:
            request.majorFunction = IRP_MJ_WRITE;
            request.input = body;
            return body.size() <= device::kMaxData;
        default: {
            device::ControlHead head;
            if (body.size() < sizeof head) return false;
            std::memcpy(&head, body.data(), sizeof head);
            request.majorFunction = IRP_MJ_DEVICE_CONTROL;
            request.ioControlCode = head.code;
            request.outputLength = head.outputLength;
            request.input.assign(body.begin() + sizeof head, body.end());
            return request.outputLength <= device::kMaxData && request.input.size() <= device::kMaxData;
        }
        }
    }

    // False for an id that a request still pending has (this thread alone adds to the table).
    bool submit(uint64_t id, const ClientRequest& request) {
        {
            std::lock_guard lock(lock_);
            if (pending_.contains(id)) return false;
        }
        PIRP irp = buildUserIrp(file_, request, [this, id](const IrpResult& result) { completed(id, result); });
        referenceIrp(irp);  // the pending table's
        {
            std::lock_guard lock(lock_);
            pending_.emplace(id, irp);
        }
        if (dispatchIrp(irp) == STATUS_PENDING) queue(Kind::Pending, id, {}, nullptr, 0);
        return true;
    }

    // The reply is queued before the request leaves the table, so that it goes out before a cleanup's reply.
    void completed(uint64_t id, const IrpResult& result) {
        const device::ReplyHead head{static_cast<uint32_t>(result.status),
                                     result.pendingReturned ? device::kPendingReturned : 0, result.information};
        if (held.depth > 0) {
            {
                std::lock_guard lock(replyLock_);
                hold(Kind::Reply, id, head, result.data, result.size);
            }
            held.add(this, id);
            return;
        }
        queueReply(id, head, result.data, result.size);
        retire({id});
    }

    void retire(const std::vector<uint64_t>& ids) {
        std::vector<PIRP> irps;
        {
            std::lock_guard lock(lock_);
            for (uint64_t id : ids) {
                auto it = pending_.find(id);
                irps.push_back(it->second);
                pending_.erase(it);
            }
            changed_.notify_all();
        }
        for (PIRP irp : irps) dereferenceIrp(irp);
    }

    void cancel(uint64_t id) {
        PIRP irp = nullptr;
        {
            std::lock_guard lock(lock_);
            auto it = pending_.find(id);
            if (it == pending_.end()) return;
            irp = it->second;
            referenceIrp(irp);
        }
        IoCancelIrp(irp);
        dereferenceIrp(irp);
    }

    // The handle has gone: the driver's cleanup, then a cancel of every request still pending, waited for.
    void cleanup() {
        cleanedUp_ = true;
        callAndWait(file_, IRP_MJ_CLEANUP);
        std::vector<uint64_t> ids;
        {
            std::lock_guard lock(lock_);
            for (const auto& [id, irp] : pending_) ids.push_back(id);
        }
        for (uint64_t id : ids) cancel(id);
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return pending_.empty(); });
    }

    // Waits while the client leaves too much of its replies unsent, unless the host stops reading.
    void awaitReplyRoom() {
        std::unique_lock lock(replyLock_);
        repliesSent_.wait(lock, [&] { return unsentBytes_ <= kMaxUnsentReplyBytes || readingStopped_; });
    }

    void queueReply(uint64_t id, const device::ReplyHead& head, const BYTE* data, size_t size) {
        queue(Kind::Reply, id, head, data, size);
    }

    // A message (a Reply, or a Pending without head or data) goes out from the calling thread when nothing is
    // ahead of it and the socket takes it at once; otherwise (and for the part the socket did not take) the
    // writer sends it, in order.
    void queue(Kind kind, uint64_t id, const device::ReplyHead& head, const BYTE* data, size_t size) {
        std::lock_guard lock(replyLock_);
        const auto message = messageOf(kind, id, head, data, size);
        if (outgoing_.empty() && !writerBusy() && device::sendMessagesNow(fd_.get(), &message, 1, unsent_)) {
            unsentBytes_ = unsent_.size();
            if (!unsent_.empty()) repliesQueued_.notify_all();
            return;
        }
        hold(kind, id, head, data, size);
        repliesQueued_.notify_all();
    }

    // Under replyLock_: queued behind the messages before it, for whoever sends next.
    void hold(Kind kind, uint64_t id, const device::ReplyHead& head, const BYTE* data, size_t size) {
        Reply reply{kind, id, head, {}};
        if (size) reply.data.assign(data, data + size);
        unsentBytes_ += sizeof(device::Header) + (kind == Kind::Reply ? sizeof head + size : 0);
        outgoing_.push_back(std::move(reply));
    }

    // The queued replies go out together from the calling thread when the writer has nothing in hand and the
    // socket takes them at once; otherwise the writer sends them.
    void sendQueuedReplies() {
        std::lock_guard lock(replyLock_);
        if (outgoing_.empty()) return;
        if (!writerBusy()) {
            const auto messages = messagesOf(outgoing_);
            if (device::sendMessagesNow(fd_.get(), messages.data(), messages.size(), unsent_)) {
                outgoing_.clear();
                unsentBytes_ = unsent_.size();
                repliesSent_.notify_all();
                if (unsent_.empty()) return;
            }
        }
        repliesQueued_.notify_all();
    }

    // Under replyLock_: the writer has bytes in hand or is sending them.
    bool writerBusy() const { return !unsent_.empty() || writing_; }

    // Every reply queued by the time the writer runs goes out in one write.
    void writeReplies() {
        std::vector<uint8_t> unsent;
        std::vector<Reply> batch;
        std::unique_lock lock(replyLock_);
        for (;;) {
            repliesQueued_.wait(lock, [&] { return writerStop_ || !outgoing_.empty() || !unsent_.empty(); });
            if (outgoing_.empty() && unsent_.empty()) {
                writerEnded_ = true;
                repliesSent_.notify_all();
                return;
            }
            unsent.swap(unsent_);
            unsent_.clear();
            batch.assign(std::make_move_iterator(outgoing_.begin()), std::make_move_iterator(outgoing_.end()));
            outgoing_.clear();
            const size_t taken = unsentBytes_;
            writing_ = true;
            lock.unlock();
            const auto messages = messagesOf(batch);
            if (device::sendBytes(fd_.get(), unsent.data(), unsent.size()))
                device::sendMessages(fd_.get(), messages.data(), messages.size());
            lock.lock();
            writing_ = false;
            unsentBytes_ -= taken;
            repliesSent_.notify_all();
        }
    }

    struct Reply {
        Kind kind;
        uint64_t id;
        device::ReplyHead head;
        std::vector<uint8_t> data;
    };

    static device::OutgoingMessage messageOf(Kind kind, uint64_t id, const device::ReplyHead& head, const BYTE* data,
                                             size_t size) {
        if (kind == Kind::Pending) return device::outgoing(kind, id, nullptr, 0);
        return device::outgoing(kind, id, &head, sizeof head, data, size);
    }

    static std::vector<device::OutgoingMessage> messagesOf(const auto& replies) {
        std::vector<device::OutgoingMessage> messages;
        messages.reserve(replies.size());
        for (const Reply& reply : replies)
            messages.push_back(messageOf(reply.kind, reply.id, reply.head, reply.data.data(), reply.data.size()));
        return messages;
    }

    UniqueFd fd_;
    device::MessageReader messages_;
    std::thread reader_;
    PFILE_OBJECT file_ = nullptr;
    bool cleanedUp_ = false;  // reader thread only
    std::mutex lock_;  // the pending requests; the end of the connection
    std::condition_variable changed_;
    std::map<uint64_t, PIRP> pending_;
    bool finished_ = false;
    std::mutex replyLock_;  // the replies on their way out (a sending thread never holds up a new request)
    std::condition_variable repliesQueued_;
    std::deque<Reply> outgoing_;
    std::vector<uint8_t> unsent_;  // the rest of a reply the socket took only in part
    bool writing_ = false;         // the writer is sending outside the lock
    bool writerStop_ = false;
    bool writerEnded_ = false;
    size_t unsentBytes_ = 0;  // of the replies not yet taken by the socket, the writer's in hand included
    std::condition_variable repliesSent_;
    bool readingStopped_ = false;
    int ended_;
};

std::string socketName(const std::u16string& serviceName) {
    std::string name;
    for (char c : win::toUtf8(serviceName))
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.') ? c : '_';
    return name;
}

}  // namespace

CompletionBatch::CompletionBatch() { ++held.depth; }

CompletionBatch::~CompletionBatch() {
    if (--held.depth > 0) return;
    for (auto& [connection, ids] : held.connections) connection->releaseHeld(ids);
    held.connections.clear();
}

struct DeviceServer::State {
    std::filesystem::path path;
    UniqueFd listener;  // non-blocking
    UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // a connection has finished, or the server stops
    std::thread acceptor;
    std::mutex lock;
    std::list<std::unique_ptr<Connection>> connections;
    bool stopping = false;

    // Accepts clients and ends each finished connection as soon as it reports its end.
    void acceptClients() {
        for (;;) {
            pollfd ready[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            std::lock_guard guard(lock);
            if (stopping) return;
            if (ready[1].revents & POLLIN) {
                uint64_t count;
                (void)!::read(wake.get(), &count, sizeof count);
                connections.remove_if([](const std::unique_ptr<Connection>& c) { return c->finished(); });
            }
            if (!(ready[0].revents & POLLIN)) continue;
            int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
                return;
            }
            if (!device::peerIsTrusted(fd)) {
                debugOutput("driver host: refused a device client that is not root\n");
                ::close(fd);
                continue;
            }
            connections.push_back(std::make_unique<Connection>(fd, wake.get()));
            connections.back()->start();
        }
    }
};

DeviceServer::DeviceServer(const std::u16string& serviceName) : state_(std::make_unique<State>()) {
    std::filesystem::path directory = device::socketDirectory();
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    ::chmod(directory.c_str(), 0755);
    state_->path = directory / socketName(serviceName);
    std::filesystem::remove(state_->path, error);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string pathText = state_->path.string();
    if (pathText.size() >= sizeof address.sun_path) {
        debugOutput("driver host: device socket path too long: " + pathText + "\n");
        return;
    }
    std::memcpy(address.sun_path, pathText.c_str(), pathText.size() + 1);
    state_->listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!state_->listener || !state_->wake || ::bind(state_->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(pathText.c_str(), 0600) != 0 || ::listen(state_->listener.get(), 64) != 0) {
        debugOutput("driver host: cannot listen on " + pathText + "\n");
        state_->listener.reset();
        return;
    }
    state_->acceptor = std::thread([state = state_.get()] { state->acceptClients(); });
}

DeviceServer::~DeviceServer() {
    {
        std::lock_guard lock(state_->lock);
        state_->stopping = true;
    }
    const uint64_t one = 1;
    (void)!::write(state_->wake.get(), &one, sizeof one);
    if (state_->acceptor.joinable()) state_->acceptor.join();
    std::error_code error;
    std::filesystem::remove(state_->path, error);
    for (auto& connection : state_->connections) connection->stopReading();
    state_->connections.clear();  // joins each
}

}  // namespace win::kernel
