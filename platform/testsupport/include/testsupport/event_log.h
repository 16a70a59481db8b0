// What the kit's programs wrote to the machine's event log, as a test reads it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "win/eventlog.h"

namespace testsupport {

// Each record of the Application log, oldest first.
void forEachApplicationRecord(const std::function<void(const EVENTLOGRECORD&)>& visit);

// The first insertion string of each Application log event of the source, oldest first.
std::vector<std::u16string> applicationEvents(std::u16string_view source);

}  // namespace testsupport
