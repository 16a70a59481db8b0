// A doorbell is a descriptor that a claim makes readable for a wait asleep in poll: an eventfd, or a datagram socket.
#pragma once

namespace win::sync {

// Rings an eventfd.
void ringDoorbell(int fd);
// Empties it: a ring meant for this wait that it has seen, or a late one meant for the slot's wait before.
void drainDoorbell(int fd);

}  // namespace win::sync
