#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace org::quillfen::server::api {

// The addresses of a server's name, as numeric text: 0, or an EAI_ error code.
using NameLookup = std::function<int(const std::string &name, std::vector<std::string> &addresses)>;
int system_name_lookup(const std::string &name, std::vector<std::string> &addresses);

// Finds the addresses to connect to for the configured server, within a deadline.
// A name is looked up anew for each connect, by a thread of its own, so that a
// stalled resolver holds up no connect past its deadline; "localhost" and numeric
// addresses go to the client library as they are. Used by one thread at a time.
class NameResolver {
public:
  NameResolver(std::string server, NameLookup lookup);

  // `why` says why none was found.
  bool addresses(std::chrono::steady_clock::time_point deadline, std::vector<std::string> &found,
                 std::string &why);

private:
  struct PendingLookup;

  std::string m_server;
  bool m_is_name;
  NameLookup m_lookup;
  std::shared_ptr<PendingLookup> m_pending; // a lookup that outlived the attempt that began it
};

} // namespace org::quillfen::server::api
