#include "RequestArrival.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstddef>

#include <pistache/peer.h>

namespace org::quillfen::server::api {

DbClock::time_point request_arrival(const Pistache::Http::ResponseWriter &response) {
  const auto now = DbClock::now();
  const auto peer = response.getPeer();
  if (!peer) return now;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(peer->fd(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_last_data_recv) + sizeof info.tcpi_last_data_recv)
    return now;
  return now - std::chrono::milliseconds(info.tcpi_last_data_recv);
}

} // namespace org::quillfen::server::api
