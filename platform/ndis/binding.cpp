// An open binding: requests, sends and the receive thread over the interface's AF_PACKET socket.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

#include "interface_info.h"
#include "ndis_internal.h"
#include "receive_filter.h"

namespace win::ndis {
namespace {

constexpr size_t kEthernetHeaderSize = 14;
constexpr size_t kLargestFrame = 65536;
constexpr UINT kMulticastListSize = 32;
constexpr int kFramesPerPoll = 64;
constexpr size_t kFramesPerReceive = 16;

NDIS_STATUS answer(PVOID buffer, UINT length, UINT* written, UINT* needed, const void* value, UINT size) {
    *needed = size;
    if (length < size) {
        *written = 0;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    std::memcpy(buffer, value, size);
    *written = size;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS answerUlong(PVOID buffer, UINT length, UINT* written, UINT* needed, ULONG value) {
    return answer(buffer, length, written, needed, &value, sizeof value);
}

}  // namespace

Binding::Binding(Protocol& protocol, NDIS_HANDLE protocolContext, std::string interfaceName)
    : protocol_(protocol), context_(protocolContext), interfaceName_(std::move(interfaceName)) {}

Binding::~Binding() { stopReceiving(); }

NDIS_STATUS Binding::open() {
    interfaceIndex_ = InterfaceIndex(interfaceName_);
    if (interfaceIndex_ == 0) return NDIS_STATUS_ADAPTER_NOT_FOUND;
    if (!socket_.open(interfaceIndex_)) return NDIS_STATUS_OPEN_FAILED;
    stop_ = win::UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_) return NDIS_STATUS_RESOURCES;
    receiver_ = std::thread([this] { receiveLoop(); });
    protocol_.added(this);
    return NDIS_STATUS_SUCCESS;
}

void Binding::stopReceiving() {
    if (!receiver_.joinable()) return;
    const uint64_t one = 1;
    (void)!write(stop_.get(), &one, sizeof one);
    receiver_.join();
}

NDIS_STATUS Binding::request(NDIS_REQUEST& request) {
    NDIS_STATUS status;
    UINT* done;
    UINT length;
    if (request.RequestType == NdisRequestQueryInformation) {
        auto& query = request.DATA.QUERY_INFORMATION;
        status = this->query(query.Oid, query.InformationBuffer, query.InformationBufferLength, &query.BytesWritten,
                             &query.BytesNeeded);
        done = &query.BytesWritten;
        length = query.InformationBufferLength;
    } else if (request.RequestType == NdisRequestSetInformation) {
        auto& setting = request.DATA.SET_INFORMATION;
        status = set(setting.Oid, setting.InformationBuffer, setting.InformationBufferLength, &setting.BytesRead,
                     &setting.BytesNeeded);
        done = &setting.BytesRead;
        length = setting.InformationBufferLength;
    } else {
        return NDIS_STATUS_NOT_SUPPORTED;
    }
    if (status == NDIS_STATUS_SUCCESS && *done == length && length > 0 && takeShortenedRequest()) --*done;
    return status;
}

NDIS_STATUS Binding::query(NDIS_OID oid, PVOID buffer, UINT length, UINT* written, UINT* needed) {
    MacAddress address;
    uint32_t mtu = 0;
    switch (oid) {
        case OID_802_3_PERMANENT_ADDRESS:
            if (!PermanentAddress(interfaceName_, address)) return NDIS_STATUS_FAILURE;
            return answer(buffer, length, written, needed, address.data(), UINT(address.size()));
        case OID_802_3_CURRENT_ADDRESS:
            if (!CurrentAddress(interfaceName_, address)) return NDIS_STATUS_FAILURE;
            return answer(buffer, length, written, needed, address.data(), UINT(address.size()));
        case OID_GEN_MAXIMUM_TOTAL_SIZE:
        case OID_GEN_MAXIMUM_FRAME_SIZE:
            if (!InterfaceMtu(interfaceName_, mtu)) return NDIS_STATUS_FAILURE;
            return answerUlong(buffer, length, written, needed,
                               oid == OID_GEN_MAXIMUM_TOTAL_SIZE ? mtu + kEthernetHeaderSize : mtu);
        case OID_GEN_MAC_OPTIONS:
            return answerUlong(
                buffer, length, written, needed,
                NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA | NDIS_MAC_OPTION_TRANSFERS_NOT_PEND | NDIS_MAC_OPTION_NO_LOOPBACK);
        case OID_GEN_MEDIA_CONNECT_STATUS:
            return answerUlong(buffer, length, written, needed, InterfaceRunning(interfaceName_) ? 0 : 1);
        case OID_802_3_MAXIMUM_LIST_SIZE: return answerUlong(buffer, length, written, needed, kMulticastListSize);
        default: *written = *needed = 0; return NDIS_STATUS_NOT_SUPPORTED;
    }
}

NDIS_STATUS Binding::set(NDIS_OID oid, PVOID buffer, UINT length, UINT* read, UINT* needed) {
    *read = *needed = 0;
    switch (oid) {
        case OID_802_3_MULTICAST_LIST: {
            const size_t kAddressSize = sizeof(MacAddress);
            if (length % kAddressSize != 0) return NDIS_STATUS_INVALID_LENGTH;
            if (length / kAddressSize > kMulticastListSize) return NDIS_STATUS_MULTICAST_FULL;
            std::vector<MacAddress> list(length / kAddressSize);
            if (length) std::memcpy(list.data(), buffer, length);
            if (!socket_.setMulticastList(list)) return NDIS_STATUS_FAILURE;
            std::lock_guard lock(filterLock_);
            multicastList_ = std::move(list);
            *read = length;
            return NDIS_STATUS_SUCCESS;
        }
        case OID_GEN_CURRENT_PACKET_FILTER: {
            if (length < sizeof(ULONG)) {
                *needed = sizeof(ULONG);
                return NDIS_STATUS_INVALID_LENGTH;
            }
            std::lock_guard lock(filterLock_);
            std::memcpy(&packetFilter_, buffer, sizeof(ULONG));
            *read = sizeof(ULONG);
            return NDIS_STATUS_SUCCESS;
        }
        default: return NDIS_STATUS_NOT_SUPPORTED;
    }
}

NDIS_STATUS Binding::transmit(PNDIS_PACKET packet) {
    std::vector<uint8_t> frame;
    for (PNDIS_BUFFER buffer = packet->Private.Head; buffer; buffer = buffer->Next) {
        const auto* bytes = static_cast<const uint8_t*>(MmGetSystemAddressForMdlSafe(buffer, NormalPagePriority));
        if (!bytes) return NDIS_STATUS_RESOURCES;
        frame.insert(frame.end(), bytes, bytes + MmGetMdlByteCount(buffer));
    }
    if (frame.size() < kEthernetHeaderSize || frame.size() > kLargestFrame) return NDIS_STATUS_INVALID_LENGTH;
    return socket_.send(frame.data(), frame.size()) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

void Binding::receiveLoop() {
    win::kernel::runAtDispatchPriority();  // receive indications run at DISPATCH_LEVEL
    ReceivedFrames frames(kFramesPerReceive, kLargestFrame);
    pollfd waits[2] = {{socket_.fd(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    for (;;) {
        if (poll(waits, 2, -1) < 0) continue;
        if (waits[1].revents) return;
        // The frames already waiting are taken without a poll each (a bounded number, so a stop is seen); the
        // reads they complete reach their callers together.
        win::kernel::CompletionBatch completions;
        for (int taken = 0; taken < kFramesPerPoll;) {
            const int count = socket_.receive(frames);
            if (count <= 0) break;
            taken += count;
            const bool drained = size_t(count) < kFramesPerReceive;
            for (int i = 0; i < count; ++i) {
                if (frames.length(i) > frames.capacity()) continue;
                bool passes;
                {
                    std::lock_guard lock(filterLock_);
                    passes = PassesPacketFilter(packetFilter_, frames.frameClass(i), frames.frame(i),
                                                frames.length(i), multicastList_);
                }
                if (passes) indicate(frames.frame(i), frames.length(i));
            }
            if (drained) break;
        }
    }
}

void Binding::indicate(const uint8_t* frame, size_t length) {
    const NDIS_PROTOCOL_CHARACTERISTICS& handlers = protocol_.handlers();
    const UINT lookahead = lookaheadSize();
    if (lookahead > 0 && handlers.ReceiveHandler) {
        // The lookahead gets a buffer of its own size, so a handler reading past it is caught.
        const size_t size = std::min<size_t>(lookahead, length - kEthernetHeaderSize);
        std::vector<uint8_t> header(frame, frame + kEthernetHeaderSize);
        std::vector<uint8_t> ahead(frame + kEthernetHeaderSize, frame + kEthernetHeaderSize + size);
        atDispatchLevel([&] {
            handlers.ReceiveHandler(context_, nullptr, header.data(), UINT(header.size()), ahead.data(), UINT(size),
                                    UINT(length - kEthernetHeaderSize));
            if (handlers.ReceiveCompleteHandler) handlers.ReceiveCompleteHandler(context_);
        });
        return;
    }
    // The frame gets a buffer of its own size, so a handler reading past it is caught.
    std::vector<uint8_t> exact(frame, frame + length);
    struct {
        NDIS_PACKET packet;
        alignas(PVOID) UCHAR reserved[64];
    } received{};
    MDL buffer{};
    buffer.StartVa = exact.data();
    buffer.MappedSystemVa = buffer.StartVa;
    buffer.ByteCount = ULONG(length);
    buffer.MdlFlags = MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL;
    buffer.Size = sizeof(MDL);
    received.packet.Private.Head = received.packet.Private.Tail = &buffer;
    received.packet.Private.TotalLength = UINT(length);
    atDispatchLevel([&] {
        if (handlers.ReceivePacketHandler)
            handlers.ReceivePacketHandler(context_, &received.packet);
        else
            handlers.ReceiveHandler(context_, nullptr, buffer.StartVa, kEthernetHeaderSize,
                                    exact.data() + kEthernetHeaderSize, UINT(length - kEthernetHeaderSize),
                                    UINT(length - kEthernetHeaderSize));
    });
}

}  // namespace win::ndis
