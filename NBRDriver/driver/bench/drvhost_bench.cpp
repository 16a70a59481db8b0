// Driver host figures (run by hand as root): discovery frames received and read per second by one reader of
// nbr.sys beside a bare AF_PACKET socket reading the same traffic in the same run, and the jitter of the
// periodic send at a 1 s interval.
//   drvhost_bench [seconds of traffic, default 5] [send periods, default 100] [offered frames/s, default: flat out]
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include "../frame_format.h"
#include "../tests/driver_lab.h"
#include "win/files.h"
#include "win/kernel.h"
#include "win/sync.h"

using namespace nbrtest;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<uint8_t> TrafficFrame() {
    std::vector<uint8_t> frame(120, 0x5A);
    std::memcpy(frame.data(), nbr::kMulticastAddress, 6);
    const uint8_t snap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x20, 0x00};
    std::memcpy(frame.data() + 14, snap, 8);
    return frame;
}

// Counts the discovery frames a bare socket on the host's interface sees while running is set.
void BareCount(const DriverLab& lab, std::atomic<bool>& running, std::atomic<uint64_t>& count) {
    lab.host().run([&] {
        int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        sockaddr_ll local{};
        local.sll_family = AF_PACKET;
        local.sll_protocol = htons(ETH_P_ALL);
        local.sll_ifindex = int(if_nametoindex(lab.hostPort().c_str()));
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        uint8_t frame[2048];
        while (running) {
            pollfd wait{fd, POLLIN, 0};
            if (poll(&wait, 1, 100) <= 0) continue;
            const ssize_t length = recv(fd, frame, sizeof frame, 0);
            if (length >= 22 && frame[20] == 0x20 && frame[21] == 0) ++count;
        }
        close(fd);
    });
}

// One reader with every read descriptor in use, counting completed reads while running is set.
void ReaderCount(const DriverLab& lab, std::atomic<bool>& running, std::atomic<uint64_t>& count) {
    Device reader(lab.adapterDevice(), true);
    constexpr int kReads = 20;
    std::vector<std::vector<uint8_t>> buffers(kReads, std::vector<uint8_t>(1514));
    std::vector<OVERLAPPED> overlapped(kReads);
    std::vector<HANDLE> events(kReads);
    const auto issue = [&](int i) {
        ResetEvent(events[i]);
        overlapped[i] = OVERLAPPED{};
        overlapped[i].hEvent = events[i];
        ReadFile(reader.get(), buffers[i].data(), 1514, nullptr, &overlapped[i]);
    };
    for (int i = 0; i < kReads; ++i) {
        events[i] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        issue(i);
    }
    while (running) {
        const DWORD woke = WaitForMultipleObjects(kReads, events.data(), FALSE, 100);
        if (woke >= WAIT_OBJECT_0 + kReads) continue;
        const int i = int(woke - WAIT_OBJECT_0);
        DWORD bytes = 0;
        if (GetOverlappedResult(reader.get(), &overlapped[i], &bytes, FALSE)) ++count;
        issue(i);
    }
    CancelIo(reader.get());
    for (int i = 0; i < kReads; ++i) {
        DWORD bytes;
        GetOverlappedResult(reader.get(), &overlapped[i], &bytes, TRUE);
        CloseHandle(events[i]);
    }
}

void ReadRate(DriverLab& lab, int seconds, int offered) {
    RawPort inject(lab.peer(), lab.peerPort());
    std::atomic<bool> running{true};
    std::atomic<uint64_t> bare{0}, read{0}, sent{0};
    std::thread bareThread([&] { BareCount(lab, running, bare); });
    std::thread readerThread([&] { ReaderCount(lab, running, read); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<uint8_t> frame = TrafficFrame();
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        for (int i = 0; i < (offered > 0 ? 1 : 64); ++i) sent += inject.send(frame);
        if (offered > 0) std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 1000000 / offered));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    running = false;
    bareThread.join();
    readerThread.join();
    std::printf("frames sent %llu in %d s\n", (unsigned long long)sent.load(), seconds);
    std::printf("bare AF_PACKET socket: %.0f frames/s\n", double(bare) / seconds);
    std::printf("nbr reader:            %.0f frames/s (%.2f of the bare socket)\n", double(read) / seconds,
                bare ? double(read) / double(bare) : 0.0);
}

// How far each period between two instants is from 1 s.
class Periods {
public:
    void add(std::chrono::nanoseconds at) {
        if (at_.count()) lateness_.push_back(std::abs(std::chrono::duration<double, std::milli>(at - at_).count() - 1000.0));
        at_ = at;
    }
    void print(const char* what) {
        std::sort(lateness_.begin(), lateness_.end());
        if (lateness_.empty()) return;
        const auto percentile = [&](double p) {
            return lateness_[std::min(lateness_.size() - 1, size_t(p * lateness_.size()))];
        };
        std::printf("%s over %zu periods of 1 s: median %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms from the period\n",
                    what, lateness_.size(), percentile(0.5), percentile(0.9), percentile(0.99), lateness_.back());
    }

private:
    std::chrono::nanoseconds at_{};
    std::vector<double> lateness_;
};

// The periods between the discovery frames a port sees (kernel times of the frames).
bool NextFrame(const RawPort& port, Periods& periods) {
    std::chrono::nanoseconds at{};
    if (!port.nextDiscoveryFrame(std::chrono::seconds(3), &at)) return false;
    periods.add(at);
    return true;
}

// What the machine itself allows: a bare thread at the DPC thread's priority that wakes every 1 s, measured the
// same way over the same time.
void BareTimer(int periods, Periods& woken) {
    win::kernel::runAtDispatchPriority();
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    for (int period = 0; period <= periods; ++period) {
        ++due.tv_sec;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        woken.add(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    }
}

// The send timer's jitter is measured where the frames leave the host (the time the interface is given each
// one); their arrival at the peer adds the peer's receive path, shown beside it.
void Jitter(DriverLab& lab, int periods) {
    const RawPort host(lab.host(), lab.hostPort(), RawPort::Sees::Sent);
    const RawPort peer(lab.peer(), lab.peerPort());
    Periods sent, arrived, bare;
    std::thread bareTimer([&] { BareTimer(periods, bare); });
    for (int frame = 0; frame <= periods; ++frame)
        if (!NextFrame(host, sent) || !NextFrame(peer, arrived)) break;
    bareTimer.join();
    sent.print("send timer, as sent");
    arrived.print("send timer, as received by the peer");
    bare.print("a bare realtime timer thread in the same run");
}

}  // namespace

int main(int argc, char** argv) {
    if (!HaveNetnsTools()) {
        std::fprintf(stderr, "drvhost_bench needs root and ip\n");
        return 1;
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int periods = argc > 2 ? std::atoi(argv[2]) : 100;
    const int offered = argc > 3 ? std::atoi(argv[3]) : 0;
    DriverLab lab;  // the driver's receive trace stays off: it would format text for every frame
    if (!lab.load()) {
        std::fprintf(stderr, "nbr.sys did not load\n");
        return 1;
    }
    ReadRate(lab, seconds, offered);
    Jitter(lab, periods);
    return 0;
}
