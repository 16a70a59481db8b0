// Parser of resource sources (.rcx): string tables, message tables and version information.
//
//   # comment (also //)
//   LANGUAGE 0x0409                      language of the entries that follow (default 0x0409)
//   STRINGTABLE 100 "DataSvc"            one entry, or a block: STRINGTABLE { 100 "a" 101 "b" }
//   MESSAGETABLE 0x0001 Informational 7 DRIVER_MSG_LOADED "NBR Driver %2 is loaded\r\n"
//                                        code, severity (Success, Informational, Warning, Error),
//                                        facility, symbolic name, text; also as a block
//   VERSIONINFO {
//       FILEVERSION 1,0,0,1              also FILEFLAGSMASK, FILEFLAGS, FILEOS, FILETYPE, FILESUBTYPE
//       PRODUCTVERSION 3,1,5,0
//       STRINGS "040904B0" {             language and code page
//           VALUE "FileVersion" "1.0.0.1"
//           VALUE "ProductName" "Orvik"
//       }
//   }
// Adjacent string literals are joined. Escapes: \r \n \t \0 \\ \" \xHH \uHHHH. Text is UTF-8.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "resource_image.h"

namespace orvik::rc {

struct MessageSymbol {
    std::string name;
    uint32_t id;
};

struct CompiledResources {
    std::vector<win::rsrc::Entry> entries;
    std::vector<MessageSymbol> symbols;
};

// Thrown with "file:line: what" text.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

CompiledResources parseResourceSource(const std::string& text, const std::string& fileName);

}  // namespace orvik::rc
