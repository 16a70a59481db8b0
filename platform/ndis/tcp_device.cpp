// "\Device\Tcp": the TCP/IP driver's information queries, answered from the namespace's interfaces and IPv4
// addresses. It exists while a protocol is registered in the host.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "namespace_snapshot.h"
#include "tcp_device.h"

namespace win::ndis {
namespace {

constexpr ULONG kEthernetType = 6;
constexpr ULONG kLoopbackType = 24;

struct Answer {
    NTSTATUS status = STATUS_SUCCESS;
    std::vector<UCHAR> bytes;
};

template <typename T>
void Append(std::vector<UCHAR>& bytes, const T& value) {
    const auto* raw = reinterpret_cast<const UCHAR*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
}

Answer Query(const TCP_REQUEST_QUERY_INFORMATION_EX& query) {
    Answer answer;
    auto snapshot = ReadNamespaceSnapshot();
    if (!snapshot) return {STATUS_UNSUCCESSFUL, {}};
    const TDIObjectID& id = query.ID;
    if (id.toi_entity.tei_entity == GENERIC_ENTITY && id.toi_id == ENTITY_LIST_ID) {
        for (const LinkState& link : snapshot->links) Append(answer.bytes, TDIEntityID{IF_ENTITY, link.index});
        Append(answer.bytes, TDIEntityID{CL_NL_ENTITY, 0});
    } else if (id.toi_entity.tei_entity == IF_ENTITY && id.toi_id == IF_MIB_STATS_ID) {
        const LinkState* found = nullptr;
        for (const LinkState& link : snapshot->links)
            if (link.index == id.toi_entity.tei_instance) found = &link;
        if (!found) return {STATUS_INVALID_PARAMETER, {}};
        IFEntry entry{};
        entry.if_index = found->index;
        entry.if_type = found->ethernet ? kEthernetType : kLoopbackType;
        entry.if_mtu = found->mtu;
        // The address the adapter's OID reports, from the dump: no call here waits for the kernel's
        // network configuration lock, which other namespaces' changes can hold for tens of milliseconds.
        const auto& address = found->permanentAddress;
        entry.if_physaddrlen = ULONG(address.size());
        std::memcpy(entry.if_physaddr, address.data(), address.size());
        entry.if_operstatus = found->carrier ? 1 : 2;
        entry.if_descrlen = ULONG(std::min(found->name.size(), sizeof entry.if_descr));
        std::memcpy(entry.if_descr, found->name.data(), entry.if_descrlen);
        Append(answer.bytes, entry);
    } else if (id.toi_entity.tei_entity == CL_NL_ENTITY && id.toi_id == IP_MIB_STATS_ID) {
        IPSNMPInfo statistics{};
        statistics.ipsi_defaultttl = 64;
        statistics.ipsi_numif = ULONG(snapshot->links.size());
        statistics.ipsi_numaddr = ULONG(snapshot->addresses.size());
        Append(answer.bytes, statistics);
    } else if (id.toi_entity.tei_entity == CL_NL_ENTITY && id.toi_id == IP_MIB_ADDRTABLE_ENTRY_ID) {
        for (const win::iphlp::InterfaceAddress& address : snapshot->addresses) {
            IPAddrEntry entry{};
            entry.iae_addr = address.address;
            entry.iae_index = address.index;
            entry.iae_mask = address.prefixLength ? htonl(~0u << (32 - address.prefixLength)) : 0;
            entry.iae_bcastaddr = 1;
            entry.iae_reasmsize = 0xFFFF;
            Append(answer.bytes, entry);
        }
    } else {
        answer.status = STATUS_INVALID_PARAMETER;
    }
    return answer;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchOpenClose(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS, 0); }

NTSTATUS DispatchQuery(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const auto& parameters = stack->Parameters.DeviceIoControl;
    if (parameters.IoControlCode != IOCTL_TCP_QUERY_INFORMATION_EX || !parameters.Type3InputBuffer ||
        parameters.InputBufferLength < sizeof(TDIObjectID))
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    TCP_REQUEST_QUERY_INFORMATION_EX query{};
    std::memcpy(&query, parameters.Type3InputBuffer, std::min<size_t>(parameters.InputBufferLength, sizeof query));
    Answer answer = Query(query);
    if (!NT_SUCCESS(answer.status)) return Complete(irp, answer.status, 0);
    if (answer.bytes.size() > parameters.OutputBufferLength) return Complete(irp, STATUS_BUFFER_OVERFLOW, 0);
    if (!answer.bytes.empty()) std::memcpy(irp->UserBuffer, answer.bytes.data(), answer.bytes.size());
    return Complete(irp, STATUS_SUCCESS, answer.bytes.size());
}

}  // namespace

TcpDevice::TcpDevice() {
    driver_ = win::kernel::createDriverObject(u"Tcpip");
    driver_->MajorFunction[IRP_MJ_CREATE] = DispatchOpenClose;
    driver_->MajorFunction[IRP_MJ_CLEANUP] = DispatchOpenClose;
    driver_->MajorFunction[IRP_MJ_CLOSE] = DispatchOpenClose;
    driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchQuery;
    driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchQuery;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\Tcp");
    if (NT_SUCCESS(IoCreateDevice(driver_, 0, &name, FILE_DEVICE_NETWORK, 0, FALSE, &device_)))
        device_->Flags &= ~DO_DEVICE_INITIALIZING;
}

TcpDevice::~TcpDevice() {
    if (device_) IoDeleteDevice(device_);
    win::kernel::deleteDriverObject(driver_);
}

}  // namespace win::ndis
