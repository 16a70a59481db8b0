// One driver host in a test: a machine root, a namespace with a veth pair to a peer namespace, nbr.sys
// loaded in-process inside the host namespace, and handles on its devices.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "netns_lab.h"
#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/kernel.h"

namespace nbrtest {

std::string DriverImage();  // <build>/kit/NBR/nbr.sys, beside its install scripts

struct Parameters {
    DWORD transmitFrequency = 1;
    DWORD holdTime = 60;
    DWORD runMode = 3;
    DWORD debugLevel = 0x1;
};

void WriteDriverRegistry(const Parameters& parameters);
// A REG_DWORD of the driver's Parameters key, opened as "...\Services\nbr\Parameters" (names are
// case-insensitive); 0 when missing.
DWORD StoredParameter(const char16_t* name);

class DriverLab {
public:
    explicit DriverLab(const Parameters& parameters = {});
    ~DriverLab();

    NTSTATUS start();  // loads the driver in the host namespace: DriverEntry's status
    bool load();       // true when DriverEntry succeeded and the interface is bound
    void unload();
    bool loaded() const { return bool(driver_); }

    const Netns& host() const { return host_; }
    const Netns& peer() const { return peer_; }
    const std::string& hostPort() const { return hostPort_; }  // the bound interface
    const std::string& peerPort() const { return peerPort_; }
    std::u16string adapterDevice() const;  // "\\.\NBR_<hostPort>"

private:
    testsupport::ScopedMachineRoot root_;
    Netns host_;
    Netns peer_;
    std::string hostPort_;
    std::string peerPort_;
    std::unique_ptr<win::kernel::LoadedDriver> driver_;
};

// A device handle closed with the object.
class Device {
public:
    explicit Device(const std::u16string& name, bool overlapped = false);
    ~Device();
    HANDLE get() const { return handle_; }
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
    // DeviceIoControl; returns the Win32 error (0 on success) and the bytes returned.
    DWORD control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned = nullptr) const;
    DWORD getUlong(DWORD code, DWORD* value) const;
    DWORD setUlong(DWORD code, DWORD value) const;

private:
    HANDLE handle_;
};

// A read outstanding on a handle of an adapter device (opened overlapped).
class PendingRead {
public:
    PendingRead(const Device& device, DWORD size);
    ~PendingRead();
    bool started() const { return started_; }
    // The frame read within the timeout, or nullopt; error() tells a read that failed, at once or later.
    std::optional<std::vector<uint8_t>> wait(DWORD ms);
    DWORD error() const { return error_; }
    // Once the handle is closed: whether the read completed, cancelled, by then.
    bool cancelledByClose();

private:
    const Device& device_;
    std::vector<uint8_t> buffer_;
    OVERLAPPED overlapped_{};
    bool started_ = false;
    bool finished_ = false;
    DWORD error_ = 0;
};

// A frame of this size to the discovery multicast address with the SNAP header, protocol 20 <protocolLow>,
// the rest filler.
std::vector<uint8_t> DiscoveryFrame(size_t size, uint8_t protocolLow = 0x00);

// Runs a command line in another machine (its root, its namespace), output appended to <root>/peer.log;
// true when it exits 0.
bool InPeer(const std::filesystem::path& root, const Netns& netns, const std::string& command);
std::string PeerLog(const std::filesystem::path& root);
std::string Scripts();  // <build>/kit/NBR: nbr.sys and its install scripts

// Waits up to timeoutMs for done() to hold.
bool WaitFor(const std::function<bool()>& done, int timeoutMs);

}  // namespace nbrtest
