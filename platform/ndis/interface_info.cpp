#include "interface_info.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace win::ndis {
namespace {

bool InterfaceRequest(const std::string& name, unsigned long request, ifreq& answer) {
    if (name.size() >= IFNAMSIZ) return false;
    win::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    std::memset(&answer, 0, sizeof answer);
    std::memcpy(answer.ifr_name, name.c_str(), name.size());
    return ioctl(fd.get(), request, &answer) == 0;
}

}  // namespace

uint32_t InterfaceIndex(const std::string& name) { return if_nametoindex(name.c_str()); }

bool PermanentAddress(const std::string& name, MacAddress& address) {
    alignas(ethtool_perm_addr) uint8_t storage[sizeof(ethtool_perm_addr) + 32] = {};
    auto& request = *reinterpret_cast<ethtool_perm_addr*>(storage);
    request.cmd = ETHTOOL_GPERMADDR;
    request.size = 32;
    ifreq answer;
    if (name.size() < IFNAMSIZ) {
        win::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        std::memset(&answer, 0, sizeof answer);
        std::memcpy(answer.ifr_name, name.c_str(), name.size());
        answer.ifr_data = reinterpret_cast<char*>(&request);
        if (fd && ioctl(fd.get(), SIOCETHTOOL, &answer) == 0 && request.size == address.size() &&
            std::any_of(request.data, request.data + address.size(), [](uint8_t b) { return b != 0; })) {
            std::memcpy(address.data(), request.data, address.size());
            return true;
        }
    }
    return CurrentAddress(name, address);
}

bool CurrentAddress(const std::string& name, MacAddress& address) {
    ifreq answer;
    if (!InterfaceRequest(name, SIOCGIFHWADDR, answer)) return false;
    std::memcpy(address.data(), answer.ifr_hwaddr.sa_data, address.size());
    return true;
}

bool InterfaceMtu(const std::string& name, uint32_t& mtu) {
    ifreq answer;
    if (!InterfaceRequest(name, SIOCGIFMTU, answer)) return false;
    mtu = uint32_t(answer.ifr_mtu);
    return true;
}

bool InterfaceRunning(const std::string& name) {
    ifreq answer;
    return InterfaceRequest(name, SIOCGIFFLAGS, answer) && (answer.ifr_flags & IFF_RUNNING);
}

}  // namespace win::ndis
