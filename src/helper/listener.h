#pragma once
// The helper's listening socket: a Unix SOCK_SEQPACKET socket, handed over by
// systemd's socket activation or bound by the helper itself. Plain functions;
// called once at start.
#include <filesystem>

#include "base/result.h"

namespace brelvo::helper {

// The socket systemd passed (LISTEN_PID is this process and LISTEN_FDS is at
// least 1: descriptor 3, which must be a listening SOCK_SEQPACKET socket);
// none when the variables do not name this process. The variables are
// removed so that no child inherits them.
Result<int> activated_socket();
bool socket_activated();

// Binds and listens on `path`. A missing directory is created with mode 0755
// (owned by root when the helper runs as root); an existing socket file at
// the path is replaced, any other file is an error. The socket gets mode
// 0666: anyone may connect, the peer checks decide.
Result<int> bind_socket(const std::filesystem::path& path);

}  // namespace brelvo::helper
