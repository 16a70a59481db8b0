// The endpoint of a server process: accepts checked callers, exports objects per connection and runs
// their calls in the objects' apartments. A connection's own thread reads its requests and runs those
// of the MTA; the first request for an STA is posted to the STA's thread, which from then on reads the
// connection itself while it pumps messages, so its calls take no further thread handoff. It gives the
// connection back for a request of another apartment and when the client has gone.
#include "server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "apartment.h"
#include "class_objects.h"
#include "error_record.h"
#include "message_spin.h"
#include "property_values.h"
#include "protocol.h"
#include "win/sync.h"
#include "wire.h"

namespace win::com {
namespace {

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// An object some connection holds references to.
struct ExportedObject {
    uint64_t id = 0;
    IUnknown* identity = nullptr;  // one reference, kept while exported
    Apartment apartment;
    uint64_t references = 0;  // over every connection
    std::mutex mutex;
    std::map<GUID, IUnknown*, GuidLess> interfaces;  // one reference each

    // The object's interface, a new reference; asked of the object once.
    HRESULT pointerFor(REFIID iid, IUnknown** out) {
        std::lock_guard lock(mutex);
        auto found = interfaces.find(iid);
        if (found == interfaces.end()) {
            IUnknown* pointer = nullptr;
            if (HRESULT hr = identity->QueryInterface(iid, reinterpret_cast<void**>(&pointer)); FAILED(hr)) return hr;
            found = interfaces.emplace(iid, pointer).first;
        }
        found->second->AddRef();
        *out = found->second;
        return S_OK;
    }

    void releaseAll() {
        for (auto& [iid, pointer] : interfaces) pointer->Release();
        interfaces.clear();
        identity->Release();
    }
};

using ObjectRef = std::shared_ptr<ExportedObject>;

// A request read from a connection, with what it is for: an exported object, or a class object to
// create an instance of.
struct Request {
    Request() = default;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request() {
        if (classObject) classObject->Release();
    }

    MessageKind kind{};
    std::vector<uint8_t> message;
    size_t bodyOffset = 0;  // where the arguments start
    ObjectRef object;
    IUnknown* classObject = nullptr;  // a reference, for create
    GUID iid{};
    Apartment apartment;
};
using RequestRef = std::shared_ptr<Request>;

// A client's connection. Replies may come from an STA's thread after the client has gone, so the
// descriptor stays open until the last user lets go.
struct ServerConnection {
    explicit ServerConnection(int descriptor) : fd(descriptor) {}
    ~ServerConnection() { ::close(fd); }
    void reply(const Writer& message) {
        std::lock_guard lock(sendMutex);
        sendMessage(fd, const_cast<Writer&>(message).bytes());
    }

    // An STA's thread gives the reading back to the connection's own thread: with a request of another
    // apartment, with none, or with the client gone.
    void handBack(RequestRef request, bool clientGone) {
        std::lock_guard lock(handMutex);
        returned = true;
        returnedRequest = std::move(request);
        returnedGone = clientGone;
        handed.notify_one();
    }
    // The connection's own thread waits for it; false when the client has gone.
    bool takeBack(RequestRef& request) {
        std::unique_lock lock(handMutex);
        handed.wait(lock, [this] { return returned; });
        returned = false;
        request = std::move(returnedRequest);
        return !returnedGone;
    }

    const int fd;
    MessageReader reader;  // used by the thread reading the connection at the time
    std::mutex sendMutex;
    bool closed = false;                          // under the server's mutex
    std::unordered_map<uint64_t, uint64_t> held;  // object id: references (under the server's mutex)

private:
    std::mutex handMutex;
    std::condition_variable handed;
    bool returned = false;
    RequestRef returnedRequest;
    bool returnedGone = false;
};
using ConnectionRef = std::shared_ptr<ServerConnection>;

// An STA's thread reading a connection. The connection goes back to its own thread when the STA gives
// it up, or when the thread's queue goes first (the watch is dropped with it).
struct Attachment {
    explicit Attachment(ConnectionRef c) : connection(std::move(c)) {}
    ~Attachment() {
        if (!givenUp) connection->handBack(nullptr, false);
    }
    void giveUp(RequestRef request, bool clientGone) {
        givenUp = true;
        unwatchQueueInput(connection->fd);
        connection->handBack(std::move(request), clientGone);
    }

    ConnectionRef connection;
    DWORD threadId = GetCurrentThreadId();  // made on the STA's thread, which alone serves it
    MessageSpin nextRequest;  // a caller's next request often follows its reply at once
    bool givenUp = false;
};

// Posted messages, or other watched input, that the thread's queue holds for it.
bool queueInputWaiting() {
    return MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLPOSTMESSAGE, MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0;
}

void releaseInApartment(std::vector<ObjectRef> objects) {
    for (ObjectRef& object : objects) postToApartment(object->apartment, [object] { object->releaseAll(); });
}

void removeEndpointAtExit();

class Server {
public:
    HRESULT start() {
        std::lock_guard lock(mutex_);
        if (listenFd_ >= 0) return S_OK;
        std::filesystem::path path = endpointPath(::getpid());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.native().size() >= sizeof address.sun_path) return E_FAIL;
        std::strcpy(address.sun_path, path.c_str());
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return E_FAIL;
        removeDeadEndpoints();
        ::unlink(path.c_str());  // left by a dead process with our pid
        // Root and this user only: the mode keeps others out, the peer check below answers the rest.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
            ::listen(fd, 64) != 0) {
            ::close(fd);
            return E_FAIL;
        }
        listenFd_ = fd;
        path_ = path;
        owner_ = ::getpid();
        std::thread([this] { acceptLoop(); }).detach();
        std::atexit(removeEndpointAtExit);
        return S_OK;
    }

    const std::filesystem::path& path() const { return path_; }

    // A process that ends cleanly takes its endpoint with it; a killed one leaves it to the sweep.
    void removeEndpoint() {
        if (::getpid() == owner_) ::unlink(path_.c_str());  // not in a forked child
    }

    HRESULT exportObject(ServerConnection& connection, IUnknown* object, REFIID iid, Writer& out) {
        if (!object) {
            out.u8(static_cast<uint8_t>(ReferenceForm::none));
            return S_OK;
        }
        if (std::unique_ptr<PropertyValues> values = PropertyValues::readFrom(object, iid)) {
            out.u8(static_cast<uint8_t>(ReferenceForm::copy));
            out.guid(iid);
            values->write(out);
            return S_OK;
        }
        IUnknown* identity = nullptr;
        if (HRESULT hr = object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)); FAILED(hr))
            return hr;
        uint64_t id;
        {
            std::lock_guard lock(mutex_);
            if (connection.closed) {
                identity->Release();
                return RPC_E_DISCONNECTED;
            }
            ObjectRef& entry = byIdentity_[identity];
            if (!entry) {
                entry = std::make_shared<ExportedObject>();
                entry->id = nextId_++;
                entry->identity = identity;
                entry->apartment = currentApartment();
                byId_[entry->id] = entry;
                identity = nullptr;  // the entry keeps this reference
            }
            ++entry->references;
            ++connection.held[entry->id];
            id = entry->id;
        }
        if (identity) identity->Release();
        out.u8(static_cast<uint8_t>(ReferenceForm::object));
        out.u64(id);
        out.guid(iid);
        return S_OK;
    }

    HRESULT importObject(Reader& in, IUnknown** object) {
        *object = nullptr;
        auto form = static_cast<ReferenceForm>(in.u8());
        if (!in.ok() || (form != ReferenceForm::none && form != ReferenceForm::object)) return RPC_E_INVALID_DATA;
        if (form == ReferenceForm::none) return S_OK;
        uint64_t id = in.u64();
        GUID iid = in.guid();
        if (!in.ok()) return RPC_E_INVALID_DATA;
        ObjectRef entry = find(id);
        return entry ? entry->pointerFor(iid, object) : RPC_E_DISCONNECTED;
    }

    ObjectRef find(uint64_t id) {
        std::lock_guard lock(mutex_);
        auto found = byId_.find(id);
        return found == byId_.end() ? nullptr : found->second;
    }

    void release(ServerConnection& connection, uint64_t id, uint64_t count) {
        std::vector<ObjectRef> gone;
        {
            std::lock_guard lock(mutex_);
            auto held = connection.held.find(id);
            if (held == connection.held.end()) return;
            count = std::min(count, held->second);
            if (!(held->second -= count)) connection.held.erase(held);
            dropReferences(id, count, gone);
        }
        releaseInApartment(std::move(gone));
    }

    void disconnect(IUnknown* object) {
        IUnknown* identity = nullptr;
        if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return;
        ObjectRef entry;
        {
            std::lock_guard lock(mutex_);
            auto found = byIdentity_.find(identity);
            if (found != byIdentity_.end()) {
                entry = found->second;
                byIdentity_.erase(found);
                byId_.erase(entry->id);
                for (ServerConnection* connection : connections_) connection->held.erase(entry->id);
            }
        }
        identity->Release();
        if (entry) entry->releaseAll();
    }

private:
    // Under the mutex: the object goes when no connection holds it any more.
    void dropReferences(uint64_t id, uint64_t count, std::vector<ObjectRef>& gone) {
        auto found = byId_.find(id);
        if (found == byId_.end()) return;
        ObjectRef entry = found->second;
        entry->references -= std::min(count, entry->references);
        if (entry->references) return;
        byId_.erase(found);
        byIdentity_.erase(entry->identity);
        gone.push_back(std::move(entry));
    }

    void acceptLoop() {
        for (;;) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            ucred peer{};
            socklen_t size = sizeof peer;
            bool allowed = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
                           (peer.uid == 0 || peer.uid == ::geteuid());
            uint8_t welcome = allowed ? 1 : 0;
            if (::send(fd, &welcome, 1, MSG_NOSIGNAL) != 1 || !allowed) {
                ::close(fd);
                continue;
            }
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }

    // A connection's thread is in the MTA: it runs the calls on MTA objects.
    void serve(int fd) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        auto connection = std::make_shared<ServerConnection>(fd);
        {
            std::lock_guard lock(mutex_);
            connections_.insert(connection.get());
        }
        RequestRef request;  // one an STA gave back with the connection
        for (bool open = true; open;) {
            if (!request) {
                std::vector<uint8_t> message;
                if (!connection->reader.next(fd, message)) break;
                request = receive(*connection, std::move(message));
                if (!request) continue;
            }
            if (request->apartment.kind == ApartmentKind::singleThreaded) {
                handOver(connection, std::move(request));
                open = connection->takeBack(request);
            } else {
                run(*connection, *request);
                request = nullptr;
            }
        }
        // The client is gone: what it held goes.
        std::vector<ObjectRef> gone;
        {
            std::lock_guard lock(mutex_);
            connection->closed = true;
            connections_.erase(connection.get());
            for (auto& [id, count] : connection->held) dropReferences(id, count, gone);
            connection->held.clear();
        }
        ::shutdown(fd, SHUT_RDWR);
        releaseInApartment(std::move(gone));
        CoUninitialize();
    }

    // A release is done at once and a bad request answered with its failure (both null); else the request.
    RequestRef receive(ServerConnection& connection, std::vector<uint8_t> message);
    void run(ServerConnection& connection, Request& request);
    // Posts an STA's request to its thread, which then reads the connection while it pumps messages.
    void handOver(const ConnectionRef& connection, RequestRef request);
    void attach(const ConnectionRef& connection);  // on the STA's thread
    void serveOnApartment(Attachment& attachment);  // on the STA's thread, the connection readable
    Writer handle(ServerConnection& connection, MessageKind kind, const ObjectRef& object, Reader& in);
    Writer call(ServerConnection& connection, const ObjectRef& object, Reader& in);
    Writer invoke(ServerConnection& connection, const ObjectRef& object, DISPID dispId, WORD flags, Reader& in);
    Writer create(ServerConnection& connection, IUnknown* classObject, REFIID iid);

    std::mutex mutex_;
    int listenFd_ = -1;
    std::filesystem::path path_;
    pid_t owner_ = 0;
    uint64_t nextId_ = 1;
    std::unordered_map<uint64_t, ObjectRef> byId_;
    std::unordered_map<IUnknown*, ObjectRef> byIdentity_;
    std::set<ServerConnection*> connections_;
};

Server& server() {
    static auto* instance = new Server;  // lives as long as the process: its threads use it
    return *instance;
}

void removeEndpointAtExit() { server().removeEndpoint(); }

class ServerMarshaler : public ObjectMarshaler {
public:
    explicit ServerMarshaler(ServerConnection& connection) : connection_(connection) {}
    HRESULT exportObject(IUnknown* object, REFIID iid, Writer& out) override {
        return server().exportObject(connection_, object, iid, out);
    }
    HRESULT importObject(Reader& in, IUnknown** object) override { return server().importObject(in, object); }

private:
    ServerConnection& connection_;
};

Writer failure(HRESULT hr) {
    Writer reply;
    reply.u8(static_cast<uint8_t>(MessageKind::reply));
    reply.u32(static_cast<uint32_t>(hr));
    reply.u32(0);
    ErrorRecord{}.write(reply);
    return reply;
}

// The first request of a connection handed to an STA's thread. When the thread ends before it runs it,
// the client gets the failure and the connection's own thread the reading back.
struct Handover {
    explicit Handover(ConnectionRef c) : connection(std::move(c)) {}
    ~Handover() {
        if (taken) return;
        connection->reply(failure(RPC_E_DISCONNECTED));
        connection->handBack(nullptr, false);
    }
    ConnectionRef connection;
    bool taken = false;
};

RequestRef Server::receive(ServerConnection& connection, std::vector<uint8_t> message) {
    Reader in(message.data(), message.size());
    auto kind = static_cast<MessageKind>(in.u8());
    if (kind == MessageKind::release) {
        uint64_t id = in.u64();
        uint32_t count = in.u32();
        if (in.ok()) release(connection, id, count);
        return nullptr;
    }
    auto request = std::make_shared<Request>();
    request->kind = kind;
    HRESULT hr = S_OK;
    if (kind == MessageKind::create) {
        GUID clsid = in.guid();
        request->iid = in.guid();
        if (!in.ok())
            hr = RPC_E_INVALID_DATA;
        else if (!findClassObject(clsid, CLSCTX_LOCAL_SERVER, &request->classObject, &request->apartment))
            hr = REGDB_E_CLASSNOTREG;
    } else {
        uint64_t id = in.u64();
        if (!in.ok())
            hr = RPC_E_INVALID_DATA;
        else if (!(request->object = find(id)))
            hr = RPC_E_DISCONNECTED;
        else
            request->apartment = request->object->apartment;
    }
    if (FAILED(hr)) {
        connection.reply(failure(hr));
        return nullptr;
    }
    request->bodyOffset = message.size() - in.remaining();
    request->message = std::move(message);
    return request;
}

void Server::run(ServerConnection& connection, Request& request) {
    if (request.classObject) return connection.reply(create(connection, request.classObject, request.iid));
    Reader in(request.message.data() + request.bodyOffset, request.message.size() - request.bodyOffset);
    connection.reply(handle(connection, request.kind, request.object, in));
}

void Server::handOver(const ConnectionRef& connection, RequestRef request) {
    auto handover = std::make_shared<Handover>(connection);
    DWORD thread = request->apartment.threadId;
    postThreadCallback(thread, [this, handover, request] {
        handover->taken = true;
        run(*handover->connection, *request);
        attach(handover->connection);
    });
}

void Server::attach(const ConnectionRef& connection) {
    auto attachment = std::make_shared<Attachment>(connection);
    watchQueueInput(connection->fd, [this, attachment] { serveOnApartment(*attachment); });
    if (connection->reader.hasMessage()) serveOnApartment(*attachment);  // read already: fd may stay quiet
}

// Requests that follow at once are served here too, a batch at most and while nothing else waits in the
// thread's queue, so the thread's own loop (which may wait on handles beside its queue) runs between
// batches. One already read always is (the connection's descriptor would not report it).
void Server::serveOnApartment(Attachment& attachment) {
    constexpr int batch = 32;
    ServerConnection& connection = *attachment.connection;
    int served = 0;
    do {
        std::vector<uint8_t> message;
        if (!connection.reader.next(connection.fd, message)) return attachment.giveUp(nullptr, true);
        RequestRef request = receive(connection, std::move(message));
        if (!request) continue;
        const Apartment& apartment = request->apartment;
        if (apartment.kind != ApartmentKind::singleThreaded || apartment.threadId != attachment.threadId)
            return attachment.giveUp(std::move(request), false);
        run(connection, *request);
    } while (connection.reader.hasMessage() || (++served < batch && attachment.nextRequest.awaitReadable(connection.fd) &&
                                                !queueInputWaiting()));
}

Writer Server::handle(ServerConnection& connection, MessageKind kind, const ObjectRef& object, Reader& in) {
    switch (kind) {
    case MessageKind::call: return call(connection, object, in);
    case MessageKind::query: {
        GUID iid = in.guid();
        IUnknown* pointer = nullptr;
        HRESULT hr = in.ok() ? object->pointerFor(iid, &pointer) : RPC_E_INVALID_DATA;
        if (pointer) pointer->Release();
        return failure(hr);
    }
    case MessageKind::names: {
        uint32_t count = in.u32();
        std::vector<std::u16string> names;
        for (uint32_t i = 0; i < count && in.ok(); ++i) names.push_back(in.text());
        if (!in.ok()) return failure(RPC_E_INVALID_DATA);
        std::vector<LPOLESTR> pointers;
        for (auto& name : names) pointers.push_back(name.data());
        std::vector<DISPID> ids(count, DISPID_UNKNOWN);
        IUnknown* pointer = nullptr;
        HRESULT hr = object->pointerFor(IID_IDispatch, &pointer);
        if (SUCCEEDED(hr)) {
            hr = static_cast<IDispatch*>(pointer)->GetIDsOfNames(IID_NULL, pointers.data(), count, 0, ids.data());
            pointer->Release();
        }
        Writer reply;
        reply.u8(static_cast<uint8_t>(MessageKind::reply));
        reply.u32(static_cast<uint32_t>(hr));
        reply.u32(count);
        for (DISPID dispId : ids) reply.u32(static_cast<uint32_t>(dispId));
        return reply;
    }
    default: return failure(RPC_E_INVALID_DATA);
    }
}

Writer Server::call(ServerConnection& connection, const ObjectRef& object, Reader& in) {
    GUID iid = in.guid();
    int slot = static_cast<int>(in.u32());
    DISPID dispId = static_cast<DISPID>(in.u32());
    WORD flags = in.u16();
    if (!in.ok()) return failure(RPC_E_INVALID_DATA);
    if (slot < 0) return invoke(connection, object, dispId, flags, in);
    const InterfaceInfo* info = findInterface(iid);
    const MethodInfo* method = info ? info->atSlot(slot) : nullptr;
    if (!method) return failure(info ? DISP_E_MEMBERNOTFOUND : E_NOINTERFACE);
    uint32_t count = in.u32();
    if (count != method->params.size()) return failure(DISP_E_BADPARAMCOUNT);

    ServerMarshaler objects(connection);
    std::vector<VARIANT> frame(count, VARIANT{});
    auto clearFrame = [&] {
        for (VARIANT& v : frame) VariantClear(&v);
    };
    HRESULT hr = S_OK;
    for (uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        hr = readVariant(in, frame[i], objects);
        const ParamInfo& param = method->params[i];
        VARTYPE vt = param.vt;
        bool exact = vt == VT_VARIANT || vt == VT_SAFEARRAY || vt == VT_UNKNOWN || vt == VT_DISPATCH;
        if (SUCCEEDED(hr) && param.isIn() && !exact && frame[i].vt != vt)
            hr = VariantChangeType(&frame[i], &frame[i], 0, vt);
    }
    IUnknown* pointer = nullptr;
    if (SUCCEEDED(hr)) hr = object->pointerFor(iid, &pointer);
    if (FAILED(hr)) {
        clearFrame();
        return failure(hr);
    }
    SetErrorInfo(0, nullptr);
    hr = method->stub(pointer, *method, frame.data());
    pointer->Release();
    ErrorRecord error = ErrorRecord::takeFromThread();

    Writer reply;
    reply.u8(static_cast<uint8_t>(MessageKind::reply));
    reply.u32(static_cast<uint32_t>(hr));
    uint32_t outs = 0;
    for (const ParamInfo& param : method->params) outs += param.isOut() ? 1 : 0;
    reply.u32(outs);
    HRESULT written = S_OK;
    for (uint32_t i = 0; i < count && SUCCEEDED(written); ++i)
        if (method->params[i].isOut()) written = writeVariant(reply, frame[i], method->params[i].iid, objects);
    clearFrame();
    if (FAILED(written)) return failure(written);
    error.write(reply);
    return reply;
}

Writer Server::invoke(ServerConnection& connection, const ObjectRef& object, DISPID dispId, WORD flags, Reader& in) {
    ServerMarshaler objects(connection);
    uint32_t count = in.u32();
    if (!in.ok() || count > in.remaining()) return failure(RPC_E_INVALID_DATA);
    std::vector<VARIANT> args(count, VARIANT{});
    auto clearArgs = [&] {
        for (VARIANT& v : args) VariantClear(&v);
    };
    HRESULT hr = S_OK;
    for (uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) hr = readVariant(in, args[i], objects);
    uint32_t namedCount = in.u32();
    std::vector<DISPID> named;
    for (uint32_t i = 0; i < namedCount && in.ok() && i <= count; ++i) named.push_back(static_cast<DISPID>(in.u32()));
    if (SUCCEEDED(hr) && (!in.ok() || named.size() != namedCount)) hr = RPC_E_INVALID_DATA;
    IUnknown* pointer = nullptr;
    if (SUCCEEDED(hr)) hr = object->pointerFor(IID_IDispatch, &pointer);
    if (FAILED(hr)) {
        clearArgs();
        return failure(hr);
    }
    DISPPARAMS params{args.data(), named.data(), count, namedCount};
    VARIANT result{};
    EXCEPINFO exception{};
    UINT argErr = 0;
    SetErrorInfo(0, nullptr);
    hr = static_cast<IDispatch*>(pointer)->Invoke(dispId, IID_NULL, 0, flags, &params, &result, &exception, &argErr);
    pointer->Release();
    clearArgs();
    ErrorRecord error = hr == DISP_E_EXCEPTION ? ErrorRecord::fromExcepInfo(exception) : ErrorRecord::takeFromThread();
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);

    Writer reply;
    reply.u8(static_cast<uint8_t>(MessageKind::reply));
    reply.u32(static_cast<uint32_t>(hr));
    reply.u32(1);
    HRESULT written = writeVariant(reply, result, IID_NULL, objects);
    VariantClear(&result);
    if (FAILED(written)) return failure(written);
    error.write(reply);
    return reply;
}

Writer Server::create(ServerConnection& connection, IUnknown* classObject, REFIID iid) {
    IClassFactory* factory = nullptr;
    HRESULT hr = classObject->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
    IUnknown* instance = nullptr;
    if (SUCCEEDED(hr)) {
        SetErrorInfo(0, nullptr);
        hr = factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&instance));
        factory->Release();
    }
    ErrorRecord error = ErrorRecord::takeFromThread();
    if (FAILED(hr)) return failure(hr);
    ServerMarshaler objects(connection);
    Writer reply;
    reply.u8(static_cast<uint8_t>(MessageKind::reply));
    reply.u32(static_cast<uint32_t>(hr));
    reply.u32(1);
    VARIANT value{};
    value.vt = VT_UNKNOWN;
    value.punkVal = instance;
    HRESULT written = writeVariant(reply, value, iid, objects);
    VariantClear(&value);
    if (FAILED(written)) return failure(written);
    error.write(reply);
    return reply;
}

}  // namespace

std::filesystem::path serverEndpoint(HRESULT& hr) {
    hr = server().start();
    return SUCCEEDED(hr) ? server().path() : std::filesystem::path();
}

void disconnectObject(IUnknown* object) { server().disconnect(object); }

}  // namespace win::com
