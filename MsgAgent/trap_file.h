// Reads one trap file of DataSvc into a trap: the root "Trap" with Type "1" and the nine event elements.
#pragma once

#include <filesystem>
#include <string_view>

#include "trap_data.h"

namespace msgagent {

// Fills data from the file that windowsPath names, which must be a trap file of dataFolder. A file that is
// refused, cannot be loaded or has no Type "1" leaves specific -1 and no bindings; a DOM call failing while
// the bindings are read leaves the bindings read before it. COM must be initialised on the calling thread.
void ProcessTrapFile(std::u16string_view windowsPath, const std::filesystem::path& dataFolder, TrapData& data);

// EventType and EventId: signed 32-bit decimal, or 0 to 4294967295 taken as its 32 bits; anything else 0.
AsnInteger32 ParseEventNumber(std::u16string_view text);

}  // namespace msgagent
