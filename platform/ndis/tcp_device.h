// The TCP/IP driver's query device "\Device\Tcp" of the host, while the object lives.
#pragma once

#include "win/ndis.h"

namespace win::ndis {

class TcpDevice {
public:
    TcpDevice();
    ~TcpDevice();
    TcpDevice(const TcpDevice&) = delete;
    TcpDevice& operator=(const TcpDevice&) = delete;

private:
    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT device_ = nullptr;
};

}  // namespace win::ndis
