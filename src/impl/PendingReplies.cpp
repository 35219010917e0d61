#include "PendingReplies.h"

#include <pistache/transport.h>

namespace org::quillfen::server::api {

namespace {
thread_local Pistache::Tcp::Transport *t_transport = nullptr;
}

void replies_go_through(Pistache::Tcp::Transport *transport) { t_transport = transport; }

void write_pending_replies() {
  if (t_transport != nullptr) t_transport->flush();
}

} // namespace org::quillfen::server::api
