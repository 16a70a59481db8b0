// The server side of the transport: this process's endpoint, its exported objects and their calls.
#pragma once

#include <filesystem>

#include "win/com.h"

namespace win::com {

// Starts the endpoint on first use; its socket path, or an empty path with the HRESULT.
std::filesystem::path serverEndpoint(HRESULT& hr);

// Drops every remote reference to the object (CoDisconnectObject).
void disconnectObject(IUnknown* object);

}  // namespace win::com
