#include "UDSFApiServer.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "Logger.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "BlockCRUDApiImpl.h"
#include "MetaSchemaCRUDApiImpl.h"
#include "NotificationSubscriptionCRUDApiImpl.h"
#include "NotificationSubscriptionsCRUDApiImpl.h"
#include "RecordCRUDApiImpl.h"

using namespace org::quillfen::server::api;

namespace {

sigset_t g_termination_signals;

// The router's handler, but each reply is written when its handler returns. The
// HTTP library would queue it until the worker had run the handlers of every
// request that became ready with this one, a slow database read among them.
class ReplyingRouterHandler : public Pistache::Http::Handler {
public:
  HTTP_PROTOTYPE(ReplyingRouterHandler)

  explicit ReplyingRouterHandler(std::shared_ptr<Pistache::Rest::Router> router)
      : m_router(std::move(router)) {}

  void onRequest(const Pistache::Http::Request &request,
                 Pistache::Http::ResponseWriter response) override {
    try {
      m_router->route(request, std::move(response));
    } catch (...) {
      transport()->flush();
      throw;
    }
    transport()->flush();
  }

  void onDisconnection(const std::shared_ptr<Pistache::Tcp::Peer> &peer) override {
    m_router->disconnectPeer(peer);
  }

private:
  std::shared_ptr<Pistache::Rest::Router> m_router;
};

} // namespace

UDSFApiServer::UDSFApiServer(Pistache::Address address, MYSQL *connection,
                             std::timed_mutex &connection_mutex)
    : m_httpEndpoint(std::make_shared<Pistache::Http::Endpoint>(address)),
      m_router(std::make_shared<Pistache::Rest::Router>()) {
  // The block and record objects get the same handle and the same mutex, so their work on the one
  // database connection can be kept apart.
  m_blockCRUDApiImpl = std::make_shared<BlockCRUDApiImpl>(m_router, connection, connection_mutex);
  m_metaSchemaCRUDApiImpl = std::make_shared<MetaSchemaCRUDApiImpl>(m_router);
  m_notificationSubscriptionCRUDApiImpl =
      std::make_shared<NotificationSubscriptionCRUDApiImpl>(m_router);
  m_notificationSubscriptionsCRUDApiImpl =
      std::make_shared<NotificationSubscriptionsCRUDApiImpl>(m_router);
  m_recordCRUDApiImpl = std::make_shared<RecordCRUDApiImpl>(m_router, connection, connection_mutex);
}

void UDSFApiServer::init(size_t thr) {
  setUpUnixSignals({SIGQUIT, SIGINT, SIGTERM, SIGHUP});

  auto opts = Pistache::Http::Endpoint::options()
                  .threads(static_cast<int>(thr))
                  .flags(Pistache::Tcp::Options::ReuseAddr)
                  .maxRequestSize(32768)
                  .maxResponseSize(32768);
  m_httpEndpoint->init(opts);

  // The block object goes first; the API test server repeats this order, so change both together.
  m_blockCRUDApiImpl->init();
  m_metaSchemaCRUDApiImpl->init();
  m_notificationSubscriptionCRUDApiImpl->init();
  m_notificationSubscriptionsCRUDApiImpl->init();
  m_recordCRUDApiImpl->init();

  Logger::udsf_app()->debug("Initiate UDSF server endpoints done!\n");
}

void UDSFApiServer::start() {
  m_httpEndpoint->setHandler(Pistache::Http::make_handler<ReplyingRouterHandler>(m_router));
  m_httpEndpoint->serve();
}

void UDSFApiServer::shutdown() { m_httpEndpoint->shutdown(); }

void setUpUnixSignals(std::vector<int> quitSignals) {
  sigemptyset(&g_termination_signals);
  for (int sig : quitSignals) sigaddset(&g_termination_signals, sig);
  // Blocked here, before any other thread exists, so every later thread inherits
  // the mask and only the main thread's wait ever takes these signals.
  pthread_sigmask(SIG_BLOCK, &g_termination_signals, nullptr);
}

void waitForTermination() {
  int sig = 0;
  // sigwait returns an error number, not the signal, so nonzero means try again. Which signal came
  // is not looked at: each one in the set ends with status 0.
  while (sigwait(&g_termination_signals, &sig) != 0) {
  }
  terminateProcess(0);
}

void terminateProcess(int status) {
  // _exit flushes no buffers, so the log, cout and the stdio streams are written out first.
  Logger::flush();
  std::cout.flush();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // _exit skips the sanitizer's leak check at exit: run it here, so that a leak
  // still ends a sanitizer build with the check's own status.
  __lsan_do_leak_check();
#endif
  _exit(status);
}
