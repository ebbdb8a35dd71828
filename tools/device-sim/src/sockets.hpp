// The connection under a request, for what httplib does not do: resets, and seeing that the
// client has gone.
#pragma once

#include <httplib.h>

namespace sim {

// The socket of the connection that carries this request; -1 when it is not found.
int find_socket(const httplib::Request& req);
// Sends a TCP reset and leaves the descriptor to httplib, which closes it.
void reset_socket(int fd);
// True when the client has closed its end (or the connection is gone).
bool client_gone(int fd);

}  // namespace sim
