// Connections to server endpoints, the client's object marshaler and the remote class factory.
#include "client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "error_record.h"
#include "property_values.h"
#include "protocol.h"
#include "proxy.h"

namespace win::com {

std::shared_ptr<Connection> Connection::open(const std::filesystem::path& endpoint, HRESULT& hr) {
    hr = serverUnavailable;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (endpoint.native().size() >= sizeof address.sun_path) return nullptr;
    std::strcpy(address.sun_path, endpoint.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    uint8_t welcome = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EACCES || errno == EPERM) hr = E_ACCESSDENIED;  // the socket is not for this caller
        if (errno == ECONNREFUSED) removeDeadEndpoint(endpoint);     // nobody listens on it
        ::close(fd);
        return nullptr;
    }
    if (::recv(fd, &welcome, 1, 0) != 1) {
        ::close(fd);
        return nullptr;
    }
    if (welcome != 1) {
        ::close(fd);
        hr = E_ACCESSDENIED;
        return nullptr;
    }
    hr = S_OK;
    return std::shared_ptr<Connection>(new Connection(fd));
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

bool Connection::alive() {
    std::unique_lock call(callMutex_, std::try_to_lock);
    if (!call || dead_) return !dead_;
    pollfd hangUp{fd_, POLLRDHUP, 0};
    if (::poll(&hangUp, 1, 0) == 1 && (hangUp.revents & (POLLRDHUP | POLLHUP | POLLERR))) closeDead();
    return !dead_;
}

void Connection::closeDead() {
    dead_ = true;
    ::close(fd_);
    fd_ = -1;
}

HRESULT Connection::transact(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
    HRESULT hr = serverUnavailable;
    {
        std::lock_guard lock(callMutex_);
        sendQueuedReleases();
        if (!dead_) {
            bool sent = sendMessage(fd_, request);
            if (sent) replySpin_.awaitReadable(fd_);
            if (sent && receiveReply(fd_, reply) && !reply.empty() &&
                reply[0] == static_cast<uint8_t>(MessageKind::reply)) {
                hr = S_OK;
            } else {
                closeDead();
            }
        }
    }
    flushReleases();
    return hr;
}

void Connection::sendRelease(uint64_t objectId, uint32_t count) {
    if (dead_) return;
    {
        std::lock_guard lock(releasesMutex_);
        releases_.emplace_back(objectId, count);
    }
    flushReleases();
}

void Connection::flushReleases() {
    for (;;) {
        {
            std::lock_guard lock(releasesMutex_);
            if (releases_.empty()) return;
        }
        std::unique_lock call(callMutex_, std::try_to_lock);
        if (!call) return;  // the call in flight sends them when it is done
        sendQueuedReleases();
    }
}

void Connection::sendQueuedReleases() {
    std::vector<std::pair<uint64_t, uint32_t>> queued;
    {
        std::lock_guard lock(releasesMutex_);
        queued.swap(releases_);
    }
    for (const auto& [id, count] : queued) {
        if (dead_) return;
        Writer message;
        message.u8(static_cast<uint8_t>(MessageKind::release));
        message.u64(id);
        message.u32(count);
        if (!sendMessage(fd_, message.bytes())) closeDead();
    }
}

HRESULT Connection::importReference(uint64_t objectId, REFIID iid, IUnknown** out) {
    ObjectProxy* proxy;
    {
        std::lock_guard lock(proxiesMutex_);
        auto& slot = proxies_[objectId];
        if (!slot) slot = new ObjectProxy(shared_from_this(), objectId);
        proxy = slot;
        proxy->received();
    }
    HRESULT hr = proxy->queryInterface(iid, reinterpret_cast<void**>(out), true);
    proxy->release();  // the received reference now lives in *out, or goes back to the server
    return hr;
}

void Connection::forget(ObjectProxy* proxy) {
    auto found = proxies_.find(proxy->id());
    if (found != proxies_.end() && found->second == proxy) proxies_.erase(found);
}

HRESULT ClientMarshaler::exportObject(IUnknown* object, REFIID iid, Writer& out) {
    if (!object) {
        out.u8(static_cast<uint8_t>(ReferenceForm::none));
        return S_OK;
    }
    InterfaceProxy* proxy = asProxy(object);
    // Objects of this process are not served to the server: only its own objects go back.
    if (!proxy || !proxy->owner().servedBy(connection_)) return E_NOTIMPL;
    out.u8(static_cast<uint8_t>(ReferenceForm::object));
    out.u64(proxy->owner().id());
    out.guid(iid);
    return S_OK;
}

HRESULT ClientMarshaler::importObject(Reader& in, IUnknown** object) {
    *object = nullptr;
    auto form = static_cast<ReferenceForm>(in.u8());
    if (!in.ok()) return RPC_E_INVALID_DATA;
    if (form == ReferenceForm::none) return S_OK;
    if (form == ReferenceForm::copy) {
        GUID iid = in.guid();
        std::unique_ptr<PropertyValues> values = PropertyValues::read(in);
        if (!in.ok()) return RPC_E_INVALID_DATA;
        return createValueCopy(iid, std::move(values), reinterpret_cast<void**>(object));
    }
    uint64_t id = in.u64();
    GUID iid = in.guid();
    if (!in.ok() || form != ReferenceForm::object) return RPC_E_INVALID_DATA;
    return connection_.importReference(id, iid, object);
}

std::shared_ptr<Connection> connectToClass(REFCLSID clsid, HRESULT& hr) {
    hr = REGDB_E_CLASSNOTREG;
    std::string endpoint;
    {
        const auto path = classFilePath(clsid);
        std::ifstream file(path);
        if (!file && ::access(path.c_str(), R_OK) != 0 && errno == EACCES) hr = E_ACCESSDENIED;
        if (!file || !std::getline(file, endpoint) || endpoint.empty()) return nullptr;
    }
    static std::mutex mutex;
    static auto* connections = new std::map<std::string, std::shared_ptr<Connection>>;
    std::lock_guard lock(mutex);
    if (auto cached = connections->find(endpoint); cached != connections->end()) {
        if (cached->second->alive()) {
            hr = S_OK;
            return cached->second;
        }
        connections->erase(cached);
    }
    auto connection = Connection::open(endpoint, hr);
    if (connection) connections->emplace(endpoint, connection);
    return connection;
}

namespace {

class RemoteClassFactory : public IClassFactory {
public:
    RemoteClassFactory(std::shared_ptr<Connection> connection, REFCLSID clsid)
        : connection_(std::move(connection)), clsid_(clsid) {}
    virtual ~RemoteClassFactory() = default;

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            AddRef();
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Writer request;
        request.u8(static_cast<uint8_t>(MessageKind::create));
        request.guid(clsid_);
        request.guid(iid);
        std::vector<uint8_t> reply;
        HRESULT hr = connection_->transact(request.bytes(), reply);
        if (FAILED(hr)) return hr;
        Reader in(reply.data(), reply.size());
        in.u8();
        hr = static_cast<HRESULT>(in.u32());
        ClientMarshaler objects(*connection_);
        VARIANT value{};
        if (in.u32() == 1) {
            if (HRESULT read = readVariant(in, value, objects); FAILED(read)) return read;
        }
        ErrorRecord::read(in).setOnThread();
        if (FAILED(hr)) {
            VariantClear(&value);
            return hr;
        }
        if (value.vt != VT_UNKNOWN || !value.punkVal) {
            VariantClear(&value);
            return E_NOINTERFACE;
        }
        *out = value.punkVal;  // the proxy of the interface asked for
        return S_OK;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    std::shared_ptr<Connection> connection_;
    CLSID clsid_;
    std::atomic<ULONG> refs_{0};
};

}  // namespace

HRESULT createRemoteClassFactory(std::shared_ptr<Connection> connection, REFCLSID clsid, REFIID iid, void** out) {
    auto* factory = new RemoteClassFactory(std::move(connection), clsid);
    factory->AddRef();
    HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
}

}  // namespace win::com
