// The ceiling for udsfd's fixed replies: a Pistache endpoint with udsfd's options
// (2 threads, SO_REUSEADDR, 32768-byte limits) answering one fixed text, nothing else.
//   bare_endpoint PORT
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <pistache/endpoint.h>
#include <pistache/http.h>
#include <pistache/net.h>

namespace {

class FixedReply : public Pistache::Http::Handler {
public:
  HTTP_PROTOTYPE(FixedReply)

  void onRequest(const Pistache::Http::Request &,
                 Pistache::Http::ResponseWriter response) override {
    response.send(Pistache::Http::Code::Ok, "Do some magic RecordCRUDApiImpl::get_meta\n");
  }
};

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before the endpoint's threads exist, so only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  Pistache::Address addr(Pistache::Ipv4::loopback(),
                         Pistache::Port(static_cast<uint16_t>(std::atoi(argv[1]))));
  Pistache::Http::Endpoint endpoint(addr);
  endpoint.init(Pistache::Http::Endpoint::options()
                    .threads(2)
                    .flags(Pistache::Tcp::Options::ReuseAddr)
                    .maxRequestSize(32768)
                    .maxResponseSize(32768));
  endpoint.setHandler(Pistache::Http::make_handler<FixedReply>());
  endpoint.serveThreaded();

  int sig = 0;
  sigwait(&stop, &sig);
  endpoint.shutdown();
  return 0;
}
