// The trap file's XML document: the root "Trap" with Type="1" and the nine event fields, each after a
// "\n\t" text node, then a final "\n".
#pragma once

#include <string>

#include "win/xml.h"

namespace datasvc {

struct TrapFields {
    SHORT eventType;
    BSTR source;
    BSTR category;
    LONG eventId;
    BSTR date;
    BSTR user;
    BSTR computer;
    BSTR description;
    BSTR emsNotes;
};

// Fills an empty document; the first failing DOM call's result is returned.
HRESULT buildTrapDocument(IXMLDOMDocument* document, const TrapFields& fields);

// True when the file parses, into the document given, as XML with a root element "Trap".
bool isTrapFile(IXMLDOMDocument* document, const std::u16string& path);

}  // namespace datasvc
