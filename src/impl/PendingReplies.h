#pragma once

namespace Pistache::Tcp {
class Transport;
}

namespace org::quillfen::server::api {

// The HTTP library writes a worker's replies only once it has run the handlers of
// every request that became ready with them. A database operation may wait for
// long, so before it does, the replies its worker has made are written: a fixed
// reply never waits for a slow read that came in beside it.

// Names the transport of the calling worker, whose handler is about to run.
void replies_go_through(Pistache::Tcp::Transport *transport);
// Writes the calling worker's replies now; nothing outside a worker.
void write_pending_replies();

} // namespace org::quillfen::server::api
