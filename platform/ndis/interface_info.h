// What the kernel tells of one interface by name: addresses, MTU and whether it is running.
#pragma once

#include <cstdint>
#include <string>

#include "packet_socket.h"

namespace win::ndis {

uint32_t InterfaceIndex(const std::string& name);  // 0 when there is no such interface
// The burned-in address; virtual interfaces have none, and then the current address stands in for it.
bool PermanentAddress(const std::string& name, MacAddress& address);
bool CurrentAddress(const std::string& name, MacAddress& address);
bool InterfaceMtu(const std::string& name, uint32_t& mtu);
bool InterfaceRunning(const std::string& name);

}  // namespace win::ndis
