// A driver image in this process: DriverEntry, the device server while it runs, the unload routine.
#include <dlfcn.h>
#include <mutex>
#include <set>

#include "device_server.h"
#include "io_manager.h"
#include "win/text.h"

namespace win::kernel {
namespace {
std::mutex extensionsLock;
std::set<HostExtension*>& extensions() {
    static std::set<HostExtension*> registered;
    return registered;
}
std::set<HostExtension*> extensionsNow() {
    std::lock_guard lock(extensionsLock);
    return extensions();
}
}  // namespace

void registerHostExtension(HostExtension* extension) {
    std::lock_guard lock(extensionsLock);
    extensions().insert(extension);
}

void unregisterHostExtension(HostExtension* extension) {
    std::lock_guard lock(extensionsLock);
    extensions().erase(extension);
}

struct LoadedDriver::State {
    void* image = nullptr;
    std::u16string serviceName;
    std::u16string registryPath;
    UNICODE_STRING registryPathString{};
    PDRIVER_OBJECT driver = nullptr;
    std::unique_ptr<DeviceServer> server;
};

LoadedDriver::LoadedDriver(std::unique_ptr<State> state) : state_(std::move(state)) {}

NTSTATUS LoadedDriver::load(const std::string& imagePath, const std::u16string& serviceName,
                            std::unique_ptr<LoadedDriver>& loaded) {
    auto state = std::make_unique<State>();
    state->image = dlopen(imagePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!state->image) {
        debugOutput("driver host: cannot load " + imagePath + ": " + dlerror() + "\n");
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(state->image, "DriverEntry"));
    if (!entry) {
        dlclose(state->image);
        return STATUS_INVALID_IMAGE_FORMAT;
    }
    state->serviceName = serviceName;
    state->registryPath = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + serviceName;
    RtlInitUnicodeString(&state->registryPathString, state->registryPath.c_str());
    state->driver = createDriverObject(serviceName);
    state->driver->DriverInit = entry;
    NTSTATUS status = entry(state->driver, &state->registryPathString);
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) bugCheck("DriverEntry returned above PASSIVE_LEVEL");
    if (!NT_SUCCESS(status)) {
        for (auto device : remainingDeviceNames(state->driver))
            debugOutput("driver host: DriverEntry failed and left device " + win::toUtf8(device) + "\n");
        deleteDriverObject(state->driver);
        stopExecutiveThreads();
        dlclose(state->image);
        return status;
    }
    finishDeviceInitialization(state->driver);
    state->server = std::make_unique<DeviceServer>(serviceName);
    for (HostExtension* extension : extensionsNow()) extension->driverStarted(state->driver);
    loaded = std::make_unique<LoadedDriver>(std::move(state));
    return status;
}

LoadedDriver::~LoadedDriver() {
    state_->server.reset();  // every client's open ends: cleanup, cancel, close
    for (HostExtension* extension : extensionsNow()) extension->driverStopping(state_->driver);
    if (state_->driver->DriverUnload) state_->driver->DriverUnload(state_->driver);
    for (auto device : remainingDeviceNames(state_->driver))
        debugOutput("driver host: the driver left device " + win::toUtf8(device) + " at unload\n");
    deleteDriverObject(state_->driver);
    stopExecutiveThreads();
    dlclose(state_->image);
}

PDRIVER_OBJECT LoadedDriver::driverObject() const { return state_->driver; }

}  // namespace win::kernel
