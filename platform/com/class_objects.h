// The class objects registered in this process (CoRegisterClassObject).
#pragma once

#include "apartment.h"
#include "win/com.h"

namespace win::com {

// A registered, not suspended class object whose context meets the one asked for: a new reference and
// the apartment it was registered from.
bool findClassObject(REFCLSID clsid, DWORD context, IUnknown** object, Apartment* apartment);

}  // namespace win::com
