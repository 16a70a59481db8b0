// The service operations of the installers: existence, state, a stop that waits for "stopped", a start that
// waits for "running" and a deletion, through the service control manager.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace mdlServices {

// True unless the service control manager answers that it knows no such service or that no service can have
// the name (the name is trimmed of blanks): a key under Services that the manager takes for no service, such as
// a driver's Parameters written before its installation, does not count; a manager that cannot be asked does
// not make a service absent.
bool serviceExists(const std::string& name);
// The service's current state (1 stopped ... 7 paused); 0 when it cannot be read (logged). A caller that finds 0
// for a service that exists does not know whether it runs.
uint32_t serviceState(const std::string& name);
// True when the service's last known state is stopped. Waits up to `wait` status readings, one second
// apart; with askUser the person is asked to stop it by hand (OK tries again, Cancel gives up).
bool serviceStop(const std::string& name, int16_t wait, bool askUser);
// 0 when the service runs; 1053 when it is still start pending after the wait; otherwise the error: the
// refusal code of the start request, 1060 for a service that cannot be opened, the failing status read's
// code, or the exit code of a service that stopped again (1067 when it gave none).
int32_t serviceStart(const std::string& name, int16_t wait);
// Deletes the service; true when the manager knows it no more afterwards (a stopped service goes once no handle
// to it is open). A refusal is logged with its error.
bool serviceDelete(const std::string& name);

// The one-second pause between status readings; tests shorten it.
void setPause(std::function<void()> pause);

}  // namespace mdlServices
