#include "quarn_server/session.h"

namespace quarn_server {

void Close_connection_and_release_worker(std::unique_ptr<Server_conn> conn, cache::Worker* worker) {
  conn->Close();
  conn.reset();
  cache::G_WORKER_QUEUE.Push(worker);
}

Connection_handler Handle_connection = Close_connection_and_release_worker;

}  // namespace quarn_server
