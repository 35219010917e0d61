#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <mysql.h>
#include <pistache/http.h>
#include <pistache/router.h>

#include "KnownTables.h"
#include "RecordCRUDApi.h"

namespace org::quillfen::server::api {

// Record write and read over the shared connection; the other four record
// operations answer with fixed texts.
class RecordCRUDApiImpl : public RecordCRUDApi {
public:
  // The router is passed on to the base class; the connection and mutex are only remembered, and
  // no statement runs during construction.
  RecordCRUDApiImpl(std::shared_ptr<Pistache::Rest::Router> rtr, MYSQL *connection,
                    std::timed_mutex &connection_mutex);
  // The default destructor leaves the connection open, since a raw pointer member is not freed.
  ~RecordCRUDApiImpl() override = default;

  // Throws HttpError with 403 for a refused realm and 400 for a record that yields no column;
  // otherwise it replies 201 with an empty body.
  void create_or_modify_record(const std::string &realmId, const std::string &storageId,
                               const std::string &recordId,
                               const org::quillfen::server::model::Record &record,
                               const std::optional<Pistache::Http::Header::Raw> &ifNoneMatch,
                               const std::optional<Pistache::Http::Header::Raw> &ifMatch,
                               const std::optional<bool> &getPrevious,
                               const std::optional<std::string> &supportedFeatures,
                               Pistache::Http::ResponseWriter &response) override;
  void delete_record(const std::string &realmId, const std::string &storageId,
                     const std::string &recordId,
                     const std::optional<Pistache::Http::Header::Raw> &ifMatch,
                     const std::optional<bool> &getPrevious,
                     const std::optional<std::string> &supportedFeatures,
                     Pistache::Http::ResponseWriter &response) override;
  void get_meta(const std::string &realmId, const std::string &storageId,
                const std::string &recordId,
                const std::optional<Pistache::Http::Header::Raw> &ifNoneMatch,
                const std::optional<Pistache::Http::Header::Raw> &ifModifiedSince,
                const std::optional<std::string> &supportedFeatures,
                Pistache::Http::ResponseWriter &response) override;
  // Replies with the selected rows as JSON, or throws HttpError with 403 when the realm is a
  // server schema.
  void get_record(const std::string &realmId, const std::string &storageId,
                  const std::string &recordId,
                  const std::optional<Pistache::Http::Header::Raw> &ifNoneMatch,
                  const std::optional<Pistache::Http::Header::Raw> &ifModifiedSince,
                  const std::optional<std::string> &supportedFeatures,
                  Pistache::Http::ResponseWriter &response) override;
  void search_record(const std::string &realmId, const std::string &storageId,
                     const std::optional<int> &limitRange,
                     const std::optional<org::quillfen::server::model::SearchExpression> &filter,
                     const std::optional<bool> &countIndicator,
                     const std::optional<std::string> &supportedFeatures,
                     Pistache::Http::ResponseWriter &response) override;
  void update_meta(const std::string &realmId, const std::string &storageId,
                   const std::string &recordId,
                   const std::vector<org::quillfen::server::model::PatchItem> &patchItem,
                   const std::optional<Pistache::Http::Header::Raw> &ifMatch,
                   const std::optional<std::string> &supportedFeatures,
                   Pistache::Http::ResponseWriter &response) override;

private:
  MYSQL *connection; // borrowed from main
  std::timed_mutex &connection_mutex;
  KnownTables known_tables; // under connection_mutex
};

} // namespace org::quillfen::server::api
