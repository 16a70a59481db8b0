// The trap file's XML document: the root "Trap" with Type="1" and the nine event fields, each after a
// "\n\t" text node, then a final "\n".
#pragma once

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

}  // namespace datasvc
