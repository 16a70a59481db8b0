#include "PathErrors.h"

#include <cstring>

#include "win/text.h"

CFileException::CFileException(int errorNumber, std::u16string fileName)
    : std::runtime_error(win::toUtf8(fileName) + ": " + std::strerror(errorNumber)),
      errorNumber(errorNumber),
      fileName(std::move(fileName)) {}

COleException::COleException(HRESULT result)
    : std::runtime_error("no shell folder location (HRESULT " + std::to_string(result) + ")"), result(result) {}
