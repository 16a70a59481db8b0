// Copies of reported events for the host's system log.
#pragma once

#include "event_record.h"

namespace win::evt {

void mirrorToSyslog(std::u16string_view log, const StoredEvent& event, const std::vector<std::u16string>& strings);

}  // namespace win::evt
