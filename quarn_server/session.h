// The seam between the accept loop and the session handler.
//
// The accept loop hands every accepted connection, with the worker slot it
// took for it, to Handle_connection on a task of its own.  From then on
// the session owns both: it must give the slot back (G_WORKER_QUEUE.Push)
// on every way out, and the connection closes when it is dropped.
//
// Until the login and batch protocol land, the handler answers nothing: it
// closes the connection and gives the slot back.
#pragma once

#include <functional>
#include <memory>

#include "cache/worker.h"
#include "quarn_server/listener.h"

namespace quarn_server {

using Connection_handler = std::function<void(std::unique_ptr<Server_conn>, cache::Worker*)>;

// Set before the accept loop starts; read only afterwards.
extern Connection_handler Handle_connection;

// The stand-in handler: closes the connection, gives the slot back.
void Close_connection_and_release_worker(std::unique_ptr<Server_conn> conn, cache::Worker* worker);

}  // namespace quarn_server
