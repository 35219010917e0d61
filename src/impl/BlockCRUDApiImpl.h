/*
 * Declares the database-backed implementation of the block operations. It adds no locking of its
 * own: the connection and mutex it is given are passed to a DbAccess for each read, which holds
 * the lock while it talks to the database.
 */
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <mysql.h>
#include <pistache/http.h>
#include <pistache/router.h>

#include "BlockCRUDApi.h"

namespace org::quillfen::server::api {

// Block reads over the "_" layout (database "_"+realm, table "_"+storage, row
// key imsi), sharing the connection and its lock with the record operations.
class BlockCRUDApiImpl : public BlockCRUDApi {
public:
  // Both connection and mutex are borrowed and must outlive this object. The mutex has to be the
  // one that every other user of the connection locks, because a MySQL session carries one
  // statement at a time.
  BlockCRUDApiImpl(std::shared_ptr<Pistache::Rest::Router> rtr, MYSQL *connection,
                   std::timed_mutex &connection_mutex);
  ~BlockCRUDApiImpl() override = default;

  void delete_block(const std::string &realmId, const std::string &storageId,
                    const std::string &recordId, const std::string &blockId,
                    const std::optional<bool> &getPrevious,
                    const std::optional<Pistache::Http::Header::Raw> &ifMatch,
                    const std::optional<std::string> &supportedFeatures,
                    Pistache::Http::ResponseWriter &response) override;
  // Replies with an object whose single member is the block, or with JSON null if no row has this
  // record id.
  void get_block(const std::string &realmId, const std::string &storageId,
                 const std::string &recordId, const std::string &blockId,
                 const std::optional<Pistache::Http::Header::Raw> &ifNoneMatch,
                 const std::optional<Pistache::Http::Header::Raw> &ifModifiedSince,
                 const std::optional<std::string> &supportedFeatures,
                 Pistache::Http::ResponseWriter &response) override;
  void get_block_list(const std::string &realmId, const std::string &storageId,
                      const std::string &recordId,
                      const std::optional<std::string> &supportedFeatures,
                      Pistache::Http::ResponseWriter &response) override;

private:
  MYSQL *connection; // borrowed from main
  // Timed, because DbAccess gives up at a deadline instead of waiting without end. Held by
  // reference: a mutex of its own would not keep out the record operations.
  std::timed_mutex &connection_mutex;
};

} // namespace org::quillfen::server::api
