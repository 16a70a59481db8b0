/*
 * Builds a driver host for the tests and talks to its devices. It writes the registry parameters
 * the driver reads, creates a veth pair between the host and peer namespaces, loads nbr.sys in the
 * host namespace and waits until the control device lists the adapter. Device wraps one exclusive
 * handle with DeviceIoControl helpers. PendingRead keeps one overlapped read outstanding on such a
 * handle and holds a reference to that Device, so the Device must outlive it. WaitFor polls a
 * condition every 20 ms until its deadline.
 */
#include "driver_lab.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "../nbr_ioctl.h"
#include "win/files.h"
#include "win/sync.h"
#include "win/registry.h"
#include "win/text.h"

namespace nbrtest {
namespace {

// Writes value as a four-byte REG_DWORD under key.
void SetDword(HKEY key, const char16_t* name, DWORD value) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The size counts the terminating NUL: "srv1" is 4 characters plus NUL, 10 bytes.
void SetText(HKEY key, const char16_t* name, const std::u16string& value) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD((value.size() + 1) * sizeof(char16_t)));
}

// Creates or opens the key under HKEY_LOCAL_MACHINE with full access. The key stays null if that
// fails.
HKEY CreateKey(const char16_t* path) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
}

}  // namespace

// The kit directory under the build directory taken from the environment, or under the current
// directory when the variable is unset.
std::string Scripts() {
    const char* build = std::getenv("ORVIK_BUILD_DIR");
    return std::string(build ? build : ".") + "/kit/NBR";
}

std::string DriverImage() { return Scripts() + "/nbr.sys"; }

// Runs command under sh -c in the peer namespace with ORVIK_ROOT set to root. Output and errors of
// every call are appended to the same peer.log, which PeerLog reads back whole.
bool InPeer(const std::filesystem::path& root, const Netns& netns, const std::string& command) {
    const std::string line = "ip netns exec " + netns.name() + " env ORVIK_ROOT=" + root.string() + " sh -c '" +
                             command + "' >>" + (root / "peer.log").string() + " 2>&1";
    return std::system(line.c_str()) == 0;
}

std::string PeerLog(const std::filesystem::path& root) {
    std::ifstream log(root / "peer.log");
    return std::string((std::istreambuf_iterator<char>(log)), {});
}

// Hostname and Domain under the Tcpip parameters form the device id, hostname.domain, as the tests
// read srv12.example.com after a rename. The NBR Parameters key takes the four settings.
void WriteDriverRegistry(const Parameters& parameters) {
    HKEY tcpip = CreateKey(u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters");
    SetText(tcpip, u"Hostname", u"srv1");
    SetText(tcpip, u"Domain", u"example.com");
    RegCloseKey(tcpip);
    HKEY nbr = CreateKey(u"SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters");
    SetDword(nbr, u"TransmitFrequency", parameters.transmitFrequency);
    SetDword(nbr, u"HoldTime", parameters.holdTime);
    SetDword(nbr, u"RunMode", parameters.runMode);
    SetDword(nbr, u"DebugLevel", parameters.debugLevel);
    RegCloseKey(nbr);
}

// A missing key or value leaves stored at 0.
DWORD StoredParameter(const char16_t* name) {
    HKEY key = nullptr;
    DWORD stored = 0, size = sizeof stored;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\nbr\\Parameters", 0, KEY_READ, &key);
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&stored), &size);
    RegCloseKey(key);
    return stored;
}

DriverLab::DriverLab(const Parameters& parameters) : hostPort_(InterfaceName("nbh")), peerPort_(InterfaceName("nbp")) {
    WriteDriverRegistry(parameters);
    AddVeth(host_, hostPort_, peer_, peerPort_);
    host_.ip("addr add 192.0.2.10/24 dev " + hostPort_);
}

DriverLab::~DriverLab() { unload(); }

// Loads inside the host namespace so the driver sees that namespace's interfaces. status keeps
// STATUS_UNSUCCESSFUL unless the lambda sets it.
NTSTATUS DriverLab::start() {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    host_.run([&] { status = win::kernel::LoadedDriver::load(DriverImage(), u"NBR", driver_); });
    return status;
}

bool DriverLab::load() {
    // Adapters are bound once DriverEntry has returned. The adapter's device opens while it still binds (and a
    // probing open would race the test's own first open for the reader role); the control device's list waits
    // for bindings in progress and names an adapter once settings reach it.
    const std::string listed = " NBR_" + hostPort_ + " ";
    auto bound = [&] {
        Device control(u"\\\\.\\NBR");
        // One byte less than the array is passed, so the text always stays NUL-terminated.
        char names[600] = {};
        return control.ok() &&
               control.control(IOCTL_NBR_GET_DEVICE_NAMES, nullptr, 0, names, sizeof names - 1) == 0 &&
               (" " + std::string(names)).find(listed) != std::string::npos;
    };
    // The wait of up to 5 s starts only after DriverEntry has succeeded.
    return NT_SUCCESS(start()) && WaitFor(bound, 5000);
}

// Releasing the LoadedDriver unloads it. A second call finds driver_ empty and does nothing.
void DriverLab::unload() { driver_.reset(); }

std::u16string DriverLab::adapterDevice() const { return u"\\\\.\\NBR_" + win::toUtf16(hostPort_); }

// Share mode 0 makes the open exclusive. Overlapped handles are the ones PendingRead needs.
Device::Device(const std::u16string& name, bool overlapped)
    : handle_(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          overlapped ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL, nullptr)) {}

Device::~Device() {
    if (ok()) CloseHandle(handle_);
}

// A synchronous call, since no OVERLAPPED is passed. The byte count is reported even when the call
// fails.
DWORD Device::control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    DWORD bytes = 0;
    const BOOL done = DeviceIoControl(handle_, code, const_cast<void*>(in), inSize, out, outSize, &bytes, nullptr);
    if (returned) *returned = bytes;
    return done ? 0 : GetLastError();
}

DWORD Device::getUlong(DWORD code, DWORD* value) const { return control(code, nullptr, 0, value, sizeof *value); }
DWORD Device::setUlong(DWORD code, DWORD value) const { return control(code, &value, sizeof value, nullptr, 0); }

// A manual-reset event is signalled on completion. A read that goes pending counts as started; any
// other failure keeps its error.
PendingRead::PendingRead(const Device& device, DWORD size) : device_(device), buffer_(size) {
    overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    started_ = ReadFile(device.get(), buffer_.data(), size, nullptr, &overlapped_) || GetLastError() == 997;
    if (!started_) error_ = GetLastError();
}

// The buffer and OVERLAPPED must stay valid until the I/O ends. An unfinished read is therefore
// cancelled and waited for before they are destroyed.
PendingRead::~PendingRead() {
    if (started_ && !finished_) {
        CancelIoEx(device_.get(), &overlapped_);
        DWORD bytes;
        GetOverlappedResult(device_.get(), &overlapped_, &bytes, TRUE);
    }
    CloseHandle(overlapped_.hEvent);
}

std::optional<std::vector<uint8_t>> PendingRead::wait(DWORD ms) {
    if (!started_) return std::nullopt;
    // On a timeout finished_ stays false, so the destructor still cancels the read.
    if (WaitForSingleObject(overlapped_.hEvent, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD bytes = 0;
    finished_ = true;
    if (!GetOverlappedResult(device_.get(), &overlapped_, &bytes, TRUE)) {
        error_ = GetLastError();
        return std::nullopt;
    }
    return std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + bytes);
}

// Marks the read finished so the destructor does not cancel it on a handle that is already closed.
// Returns true only when the event is already set and the completion status in Internal equals
// that constant.
bool PendingRead::cancelledByClose() {
    finished_ = true;
    return WaitForSingleObject(overlapped_.hEvent, 0) == WAIT_OBJECT_0 &&
           uint32_t(overlapped_.Internal) == 0xC0000120u;
}

// Fills the frame with 0x5A, then copies in the 22-byte header. Bytes 12-13 carry size - 14
// big-endian, so size 100 gives 0x00 0x56. A size under 22 truncates the header.
std::vector<uint8_t> DiscoveryFrame(size_t size, uint8_t protocolLow) {
    std::vector<uint8_t> frame(size, 0x5A);
    const uint8_t head[22] = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC, 0x02, 0xAA, 0x00, 0x00, 0x00,
                              0x01, uint8_t((size - 14) >> 8), uint8_t(size - 14), 0xAA, 0xAA, 0x03, 0x00,
                              0x00, 0x0C, 0x20, protocolLow};
    std::memcpy(frame.data(), head, std::min(size, sizeof head));
    return frame;
}

// done() is checked before the deadline, so a condition that already holds returns true even with
// a timeout of 0.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace nbrtest
