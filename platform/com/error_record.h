// Error info and EXCEPINFO as they cross the transport.
#pragma once

#include <string>

#include "win/oleaut.h"
#include "wire.h"

namespace win::com {

struct ErrorRecord {
    bool present = false;
    GUID guid = GUID_NULL;
    std::u16string source;
    std::u16string description;
    std::u16string helpFile;
    DWORD helpContext = 0;
    SCODE scode = 0;
    WORD code = 0;

    void write(Writer& out) const;
    static ErrorRecord read(Reader& in);

    // The calling thread's error info (taken, so it is cleared), and back.
    static ErrorRecord takeFromThread();
    void setOnThread() const;

    static ErrorRecord fromExcepInfo(const EXCEPINFO& info);
    void fillExcepInfo(EXCEPINFO& info) const;
};

}  // namespace win::com
