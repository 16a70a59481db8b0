// nbr_reader: reads discovery frames from one adapter device through NBRIntf.dll and prints one line per
// frame ("frame <bytes> <source MAC>"). Options: --overlapped reads with NBRReadPacketAsync and waits for
// each with NBRWaitForAsyncIoResult; --count N stops after N frames (default 1); --abort-after MS starts
// one overlapped read, signals the abort event after MS milliseconds and prints "aborted <result> <ms>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "nbrintf.h"
#include "win/sync.h"

namespace {

constexpr DWORD kFrameBytes = 1514;

void PrintFrame(const unsigned char* frame, DWORD bytes) {
    std::printf("frame %u", bytes);
    if (bytes >= 12) {
        std::printf(" %02x:%02x:%02x:%02x:%02x:%02x", frame[6], frame[7], frame[8], frame[9], frame[10], frame[11]);
    }
    std::printf("\n");
    std::fflush(stdout);
}

int ReadSynchronously(const char* device, int count) {
    int32_t error = 0;
    HANDLE handle = NBROpenInterfaceHandle(device, &error);
    if (!handle) {
        std::fprintf(stderr, "open %s: error %d\n", device, error);
        return 1;
    }
    unsigned char frame[kFrameBytes];
    for (int i = 0; i < count; ++i) {
        DWORD bytes = NBRReadPacket(handle, frame, sizeof(frame), &error);
        if (!bytes) {
            std::fprintf(stderr, "read: error %d\n", error);
            NBRCloseInterfaceHandle(handle, nullptr);
            return 1;
        }
        PrintFrame(frame, bytes);
    }
    NBRCloseInterfaceHandle(handle, nullptr);
    return 0;
}

int ReadOverlapped(const char* device, int count) {
    int32_t error = 0;
    HANDLE handle = NBROpenInterfaceHandleAsync(device, &error);
    if (!handle) {
        std::fprintf(stderr, "open %s: error %d\n", device, error);
        return 1;
    }
    unsigned char frame[kFrameBytes];
    int status = 0;
    for (int i = 0; i < count && status == 0; ++i) {
        NbrAsyncIo* request = NBRReadPacketAsync(handle, frame, sizeof(frame), &error);
        DWORD bytes = 0;
        if (!request || NBRWaitForAsyncIoResult(request, nullptr, &bytes, INFINITE, &error) != 1) {
            std::fprintf(stderr, "overlapped read: error %d\n", error);
            status = 1;
        } else {
            PrintFrame(frame, bytes);
        }
    }
    NBRCloseInterfaceHandle(handle, nullptr);
    return status;
}

int AbortPendingRead(const char* device, int delayMs) {
    int32_t error = 0;
    HANDLE handle = NBROpenInterfaceHandleAsync(device, &error);
    if (!handle) {
        std::fprintf(stderr, "open %s: error %d\n", device, error);
        return 1;
    }
    HANDLE abort = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto* frame = new unsigned char[kFrameBytes];
    NbrAsyncIo* request = NBRReadPacketAsync(handle, frame, kFrameBytes, &error);
    if (!request) {
        std::fprintf(stderr, "overlapped read: error %d\n", error);
        return 1;
    }
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        SetEvent(abort);
    });
    auto start = std::chrono::steady_clock::now();
    DWORD bytes = 0;
    int32_t result = NBRWaitForAsyncIoResult(request, abort, &bytes, INFINITE, &error);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    signaller.join();
    delete[] frame;  // the read was cancelled and waited for: nothing completes into it any more
    std::printf("aborted %d %lld\n", result, static_cast<long long>(waited.count()));
    CloseHandle(abort);
    NBRCloseInterfaceHandle(handle, nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: nbr_reader DEVICE [--overlapped] [--count N] [--abort-after MS]\n");
        return 2;
    }
    bool overlapped = false;
    int count = 1, abortAfter = -1;
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--overlapped") overlapped = true;
        else if (option == "--count" && i + 1 < argc) count = std::atoi(argv[++i]);
        else if (option == "--abort-after" && i + 1 < argc) abortAfter = std::atoi(argv[++i]);
    }
    if (abortAfter >= 0) return AbortPendingRead(argv[1], abortAfter);
    return overlapped ? ReadOverlapped(argv[1], count) : ReadSynchronously(argv[1], count);
}
