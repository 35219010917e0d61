#include "KnownTables.h"

namespace org::quillfen::server::api {

bool KnownTables::contains(const std::string &realm, const std::string &storage) const {
  return m_tables.count({realm, storage}) != 0;
}

void KnownTables::add(const std::string &realm, const std::string &storage) {
  if (m_tables.size() >= kLimit) m_tables.clear();
  m_tables.emplace(realm, storage);
}

void KnownTables::forget(const std::string &realm, const std::string &storage) {
  m_tables.erase({realm, storage});
}

void KnownTables::forget_realm(const std::string &realm) {
  const auto first = m_tables.lower_bound({realm, std::string()});
  auto last = first;
  while (last != m_tables.end() && last->first == realm) ++last;
  m_tables.erase(first, last);
}

} // namespace org::quillfen::server::api
