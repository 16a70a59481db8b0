#include "objects.h"
#include "quenta/state.h"
#include "win/files.h"
#include "win/text.h"

namespace quenta {

namespace {
// A port that exists in the state, or E_INVALIDARG.
HRESULT checkPort(const State& state, ULONG port) { return port >= 1 && port <= state.ports ? S_OK : E_INVALIDARG; }
BSTR copyOf(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }
}  // namespace

HRESULT PortMonitor::get_State(BSTR* state) {
    if (!state) return E_POINTER;
    *state = nullptr;
    State current = currentState();
    if (HRESULT hr = checkPort(current, port_); FAILED(hr)) return hr;
    PortState port = current.port(port_);
    if (port.stateFails) return E_FAIL;
    *state = copyOf(port.state.empty() ? current.idleText : port.state);
    return *state ? S_OK : E_OUTOFMEMORY;
}

HRESULT Arbiter::get_ServerName(BSTR* name) {
    if (!name) return E_POINTER;
    OLECHAR buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    *name = SysAllocString(GetComputerNameW(buffer, &size) ? buffer : u"");
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT Arbiter::PortCount(ULONG* ports) {
    if (!ports) return E_POINTER;
    *ports = currentState().ports;
    return S_OK;
}

HRESULT Arbiter::GetPortMonitor(ULONG port, IKdPortMonitor** monitor) {
    if (!monitor) return E_POINTER;
    *monitor = nullptr;
    if (HRESULT hr = checkPort(currentState(), port); FAILED(hr)) return hr;
    return createObject<PortMonitor>(monitor, port);
}

HRESULT Arbiter::GetPortCaps(ULONG port, ULONG* caps) {
    if (!caps) return E_POINTER;
    *caps = 0;
    State current = currentState();
    if (HRESULT hr = checkPort(current, port); FAILED(hr)) return hr;
    PortState settings = current.port(port);
    if (settings.capsFails) return E_FAIL;
    *caps = settings.caps;
    return S_OK;
}

HRESULT Arbiter::get_Figure(LONG index, LONG* value) {
    if (!value) return E_POINTER;
    *value = 0;
    if (index < 0 || index >= licenseFigureCount) return E_INVALIDARG;
    State current = currentState();
    if (current.fault("figures")) return E_FAIL;
    *value = current.figures[static_cast<size_t>(index)];
    return S_OK;
}

HRESULT MiuPort::get_Integration(BSTR* integration) {
    if (!integration) return E_POINTER;
    *integration = copyOf(integration_);
    return *integration ? S_OK : E_OUTOFMEMORY;
}

HRESULT MiuRegistry::GetPort(LONG port, LONG* lineType, BSTR* deviceName, IKdMiuPort** portObject) {
    if (!lineType || !deviceName || !portObject) return E_POINTER;
    *lineType = 0;
    *deviceName = nullptr;
    *portObject = nullptr;
    State current = currentState();
    if (port < 1 || static_cast<ULONG>(port) > current.ports) return E_INVALIDARG;
    *lineType = 1;
    *deviceName = copyOf(u"MIU" + win::toUtf16(std::to_string(port)));
    if (!*deviceName) return E_OUTOFMEMORY;
    HRESULT hr = createObject<MiuPort>(portObject, current.port(static_cast<ULONG>(port)).integration);
    if (FAILED(hr)) {
        SysFreeString(*deviceName);
        *deviceName = nullptr;
    }
    return hr;
}

HRESULT MiuSa::get_MiuRegistry(IKdMiuRegistry** registry) {
    if (!registry) return E_POINTER;
    *registry = nullptr;
    if (currentState().fault("miu-registry")) return E_FAIL;
    return createObject<MiuRegistry>(registry);
}

HRESULT MiuSa::get_VoiceMailExtension(LONG port, BSTR* extension) {
    if (!extension) return E_POINTER;
    *extension = nullptr;
    State current = currentState();
    if (port < 1 || static_cast<ULONG>(port) > current.ports) return E_INVALIDARG;
    *extension = copyOf(current.port(static_cast<ULONG>(port)).extension);
    return *extension ? S_OK : E_OUTOFMEMORY;
}

}  // namespace quenta
