// The errors that CPath's throwing operations raise.
#pragma once

#include <stdexcept>
#include <string>

#include "win/base.h"

// A file-system operation on the path failed with the run-time library's error number.
struct CFileException : std::runtime_error {
    CFileException(int errorNumber, std::u16string fileName);
    int errorNumber;
    std::u16string fileName;
};

// The system gives no location for a shell folder identifier.
struct COleException : std::runtime_error {
    explicit COleException(HRESULT result);
    HRESULT result;
};
