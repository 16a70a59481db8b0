// IRPs: allocation with their stack, completion (routines up the stack, then the requester), cancel.
#include "io_manager.h"

namespace win::kernel {
namespace {

constexpr CCHAR kStackLocations = 8;

// An IRP and what the I/O manager keeps with it.
struct IrpEnvelope {
    IRP irp{};  // first: a PIRP is an IrpEnvelope*
    IO_STACK_LOCATION stack[kStackLocations]{};
    std::atomic<LONG> references{1};
    IrpCompletion completion;  // for IRPs of buildUserIrp
    std::vector<BYTE> systemBuffer;
    std::vector<BYTE> userBuffer;  // direct I/O and METHOD_NEITHER output
    MDL mdl{};
    ULONG outputLength = 0;
    UCHAR majorFunction = 0;
    bool buffersOutput = false;  // output in systemBuffer, else in userBuffer
};

IrpEnvelope* envelopeOf(PIRP irp) { return reinterpret_cast<IrpEnvelope*>(irp); }

IrpEnvelope* newEnvelope(CCHAR stackSize) {
    if (stackSize > kStackLocations) bugCheck("an IRP with too many stack locations");
    auto envelope = new IrpEnvelope;
    PIRP irp = &envelope->irp;
    irp->Type = 6;
    irp->Size = sizeof(IRP);
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = envelope->stack + stackSize;
    InitializeListHead(&irp->ThreadListEntry);
    return envelope;
}

void describeBuffer(IrpEnvelope& envelope, std::vector<BYTE>& buffer) {
    envelope.mdl = {};
    envelope.mdl.Size = sizeof(MDL);
    envelope.mdl.MdlFlags = MDL_MAPPED_TO_SYSTEM_VA;
    envelope.mdl.StartVa = envelope.mdl.MappedSystemVa = buffer.data();
    envelope.mdl.ByteCount = static_cast<ULONG>(buffer.size());
    envelope.irp.MdlAddress = &envelope.mdl;
}

// Sets up an IRP's buffers the way the device's flags and the control code's method ask.
void prepareBuffers(IrpEnvelope& envelope, PDEVICE_OBJECT device, const ClientRequest& request) {
    PIRP irp = &envelope.irp;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    envelope.outputLength = request.outputLength;
    envelope.majorFunction = request.majorFunction;
    auto asBuffered = [&](size_t size) {
        envelope.systemBuffer.assign(std::max<size_t>(size, 1), 0);
        std::copy(request.input.begin(), request.input.end(), envelope.systemBuffer.begin());
        irp->AssociatedIrp.SystemBuffer = size ? envelope.systemBuffer.data() : nullptr;
    };
    switch (request.majorFunction) {
    case IRP_MJ_READ:
    case IRP_MJ_WRITE: {
        ULONG length = request.majorFunction == IRP_MJ_READ ? request.outputLength
                                                            : static_cast<ULONG>(request.input.size());
        stack->Parameters.Read.Length = length;
        if (device->Flags & DO_BUFFERED_IO) {
            asBuffered(length);
            envelope.buffersOutput = true;
        } else {
            envelope.userBuffer = request.input;
            envelope.userBuffer.resize(length);
            if (device->Flags & DO_DIRECT_IO) {
                if (length) describeBuffer(envelope, envelope.userBuffer);
            } else {
                irp->UserBuffer = envelope.userBuffer.data();
            }
        }
        break;
    }
    case IRP_MJ_DEVICE_CONTROL:
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: {
        stack->Parameters.DeviceIoControl.IoControlCode = request.ioControlCode;
        stack->Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(request.input.size());
        stack->Parameters.DeviceIoControl.OutputBufferLength = request.outputLength;
        switch (METHOD_FROM_CTL_CODE(request.ioControlCode)) {
        case METHOD_BUFFERED:
            asBuffered(std::max<size_t>(request.input.size(), request.outputLength));
            envelope.buffersOutput = true;
            break;
        case METHOD_IN_DIRECT:
        case METHOD_OUT_DIRECT:
            asBuffered(request.input.size());
            envelope.userBuffer.assign(request.outputLength, 0);
            if (request.outputLength) describeBuffer(envelope, envelope.userBuffer);
            break;
        default:  // METHOD_NEITHER
            envelope.systemBuffer = request.input;
            stack->Parameters.DeviceIoControl.Type3InputBuffer = envelope.systemBuffer.data();
            envelope.userBuffer.assign(request.outputLength, 0);
            irp->UserBuffer = envelope.userBuffer.data();
            break;
        }
        break;
    }
    default: break;
    }
}

void finishUserIrp(IrpEnvelope& envelope) {
    PIRP irp = &envelope.irp;
    IrpResult result{irp->IoStatus.Status, irp->IoStatus.Information, nullptr, 0, irp->PendingReturned != FALSE};
    UCHAR major = envelope.majorFunction;
    bool hasOutput = major == IRP_MJ_READ || major == IRP_MJ_DEVICE_CONTROL || major == IRP_MJ_INTERNAL_DEVICE_CONTROL;
    if (hasOutput && !NT_ERROR(result.status)) {
        const std::vector<BYTE>& output = envelope.buffersOutput ? envelope.systemBuffer : envelope.userBuffer;
        result.size = std::min<size_t>({result.information, envelope.outputLength, output.size()});
        result.data = output.data();
    }
    result.information = std::min<ULONG_PTR>(result.information, hasOutput ? envelope.outputLength : result.information);
    envelope.completion(result);
}

}  // namespace

PIRP buildUserIrp(PFILE_OBJECT file, const ClientRequest& request, IrpCompletion completion) {
    IrpEnvelope* envelope = newEnvelope(1);
    PIRP irp = &envelope->irp;
    envelope->completion = std::move(completion);
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.OriginalFileObject = file;
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->MajorFunction = request.majorFunction;
    stack->FileObject = file;
    stack->DeviceObject = file->DeviceObject;
    prepareBuffers(*envelope, file->DeviceObject, request);
    return irp;
}

NTSTATUS dispatchIrp(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PDEVICE_OBJECT device = stack->DeviceObject;
    NTSTATUS status = device->DriverObject->MajorFunction[stack->MajorFunction](device, irp);
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) bugCheck("a dispatch routine returned above PASSIVE_LEVEL");
    return status;
}

void referenceIrp(PIRP irp) { ++envelopeOf(irp)->references; }

void dereferenceIrp(PIRP irp) {
    if (--envelopeOf(irp)->references == 0) delete envelopeOf(irp);
}

}  // namespace win::kernel

using namespace win::kernel;

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) { return &newEnvelope(std::max<CCHAR>(stackSize, 1))->irp; }

void IoFreeIrp(PIRP irp) { dereferenceIrp(irp); }

NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
    IoSetNextIrpStackLocation(irp);
    if (irp->CurrentLocation <= 0) bugCheck("IoCallDriver past the IRP's last stack location");
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->DeviceObject = deviceObject;
    return deviceObject->DriverObject->MajorFunction[stack->MajorFunction](deviceObject, irp);
}

void IoCompleteRequest(PIRP irp, CCHAR) {
    if (irp->CancelRoutine) bugCheck("IoCompleteRequest of an IRP that still has a cancel routine");
    if (irp->IoStatus.Status == STATUS_PENDING) bugCheck("IoCompleteRequest with STATUS_PENDING");
    IrpEnvelope* envelope = envelopeOf(irp);
    PIO_STACK_LOCATION top = envelope->stack + irp->StackCount;
    // Completion routines run from the lowest driver up, each with its own driver's device.
    while (irp->Tail.Overlay.CurrentStackLocation < top) {
        PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
        irp->PendingReturned = (location->Control & SL_PENDING_RETURNED) != 0;
        PIO_COMPLETION_ROUTINE routine = location->CompletionRoutine;
        PVOID context = location->Context;
        UCHAR control = location->Control;
        IoSkipCurrentIrpStackLocation(irp);
        bool above = irp->Tail.Overlay.CurrentStackLocation < top;
        NTSTATUS status = irp->IoStatus.Status;
        bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                  (NT_ERROR(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                  (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            PDEVICE_OBJECT device = above ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
            if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
        } else if (irp->PendingReturned && above) {
            IoMarkIrpPending(irp);
        }
    }
    if (envelope->completion) {
        finishUserIrp(*envelope);
        dereferenceIrp(irp);
    }
}

BOOLEAN IoCancelIrp(PIRP irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    irp->Cancel = TRUE;
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    irp->CancelIrql = irql;
    routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);  // releases the cancel lock
    return TRUE;
}

PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock) {
    IrpEnvelope* envelope = newEnvelope(std::max<CCHAR>(deviceObject->StackSize, 1));
    PIRP irp = &envelope->irp;
    irp->RequestorMode = KernelMode;
    ClientRequest request{static_cast<UCHAR>(internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL
                                                                   : IRP_MJ_DEVICE_CONTROL),
                        ioControlCode, {}, outputBufferLength};
    if (inputBuffer && inputBufferLength)
        request.input.assign(static_cast<BYTE*>(inputBuffer), static_cast<BYTE*>(inputBuffer) + inputBufferLength);
    // The next location is the one IoCallDriver makes current; buffers are laid out against it.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = request.majorFunction;
    irp->Tail.Overlay.CurrentStackLocation = next;
    prepareBuffers(*envelope, deviceObject, request);
    irp->Tail.Overlay.CurrentStackLocation = next + 1;
    envelope->completion = [outputBuffer, outputBufferLength, event, ioStatusBlock](const IrpResult& result) {
        if (result.size && outputBuffer) std::memcpy(outputBuffer, result.data, std::min<size_t>(result.size, outputBufferLength));
        if (ioStatusBlock) {
            ioStatusBlock->Status = result.status;
            ioStatusBlock->Information = result.information;
        }
        if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    };
    return irp;
}
