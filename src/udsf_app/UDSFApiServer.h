#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <mysql.h>
#include <pistache/endpoint.h>
#include <pistache/router.h>

namespace org::quillfen::server::api {
class BlockCRUDApiImpl;
class MetaSchemaCRUDApiImpl;
class NotificationSubscriptionCRUDApiImpl;
class NotificationSubscriptionsCRUDApiImpl;
class RecordCRUDApiImpl;
} // namespace org::quillfen::server::api

// Owns the endpoint, the router and the five operation objects; copies share them.
class UDSFApiServer {
public:
  UDSFApiServer(Pistache::Address address, MYSQL *connection, std::timed_mutex &connection_mutex);

  void init(size_t thr = 1);
  void start();
  void shutdown();

private:
  std::shared_ptr<Pistache::Http::Endpoint> m_httpEndpoint;
  std::shared_ptr<Pistache::Rest::Router> m_router;
  std::shared_ptr<org::quillfen::server::api::BlockCRUDApiImpl> m_blockCRUDApiImpl;
  std::shared_ptr<org::quillfen::server::api::MetaSchemaCRUDApiImpl> m_metaSchemaCRUDApiImpl;
  std::shared_ptr<org::quillfen::server::api::NotificationSubscriptionCRUDApiImpl>
      m_notificationSubscriptionCRUDApiImpl;
  std::shared_ptr<org::quillfen::server::api::NotificationSubscriptionsCRUDApiImpl>
      m_notificationSubscriptionsCRUDApiImpl;
  std::shared_ptr<org::quillfen::server::api::RecordCRUDApiImpl> m_recordCRUDApiImpl;
};

// Blocks the termination signals in the calling thread and every thread made after it.
void setUpUnixSignals(std::vector<int> quitSignals);
// Waits for one of them on the calling thread, then ends the process with status 0.
[[noreturn]] void waitForTermination();
// Writes the buffered log lines and ends at once, without running exit handlers
// that could wait on locks held by the request threads.
[[noreturn]] void terminateProcess(int status);
