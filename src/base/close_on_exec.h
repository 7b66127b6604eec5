#pragma once
// Marks a descriptor close-on-exec, for descriptors whose opening call takes
// no such flag (Asio's acceptors and accepted sockets, sockets a library
// opens). Call it right after the descriptor is opened, so neither a child
// started on another thread nor the program started by a relaunch inherits it.
namespace brelvo::base {

// True when the flag is set; false (errno kept) for a bad descriptor.
bool set_close_on_exec(int fd);

}  // namespace brelvo::base
