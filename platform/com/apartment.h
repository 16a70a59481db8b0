// The apartment of each thread, and running work in an apartment.
#pragma once

#include <functional>

#include "win/base.h"

namespace win::com {

enum class ApartmentKind { none, singleThreaded, multiThreaded };

struct Apartment {
    ApartmentKind kind = ApartmentKind::none;
    DWORD threadId = 0;  // the STA's thread
};

Apartment currentApartment();

// Runs the work in the apartment without waiting for it.
void postToApartment(const Apartment& apartment, std::function<void()> work);

}  // namespace win::com
