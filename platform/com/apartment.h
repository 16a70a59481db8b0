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

// Runs the work in the apartment and waits for it: an STA runs it when its thread dispatches the
// message; anything else runs it here. False when the STA's thread takes no more messages.
bool runInApartment(const Apartment& apartment, const std::function<void()>& work);

// Runs the work in the apartment without waiting for it.
void postToApartment(const Apartment& apartment, std::function<void()> work);

}  // namespace win::com
