#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <utility>

namespace org::quillfen::server::api {

// The record tables that a write's table statement created or found, by realm and
// storage, so that the statement runs again only when the table may be missing:
// on a cluster each one is a barrier for every writer. Used under connection_mutex.
class KnownTables {
public:
  // Beyond this many, all are forgotten: each then costs one table statement more.
  static constexpr std::size_t kLimit = 4096;

  bool contains(const std::string &realm, const std::string &storage) const;
  void add(const std::string &realm, const std::string &storage);
  void forget(const std::string &realm, const std::string &storage);
  // After the realm's database could not be switched to: it may be gone, and its tables with it.
  void forget_realm(const std::string &realm);
  std::size_t size() const { return m_tables.size(); }

private:
  std::set<std::pair<std::string, std::string>> m_tables;
};

} // namespace org::quillfen::server::api
