#include "BlockCRUDApiImpl.h"

#include <nlohmann/json.hpp>

#include "DbAccess.h"
#include "JsonReply.h"

namespace org::quillfen::server::api {

namespace {
const std::string kBlockPrefix = "_";
const std::string kRowKey = "imsi";
} // namespace

BlockCRUDApiImpl::BlockCRUDApiImpl(std::shared_ptr<Pistache::Rest::Router> rtr, MYSQL *connection,
                                   std::mutex &connection_mutex)
    : BlockCRUDApi(rtr), connection(connection), connection_mutex(connection_mutex) {}

void BlockCRUDApiImpl::delete_block(const std::string &, const std::string &, const std::string &,
                                    const std::string &, const std::optional<bool> &,
                                    const std::optional<Pistache::Http::Header::Raw> &,
                                    const std::optional<std::string> &,
                                    Pistache::Http::ResponseWriter &response) {
  response.send(Pistache::Http::Code::Ok, "Do some magic BlockCRUDApiImpl::delete_block\n");
}

void BlockCRUDApiImpl::get_block(const std::string &realmId, const std::string &storageId,
                                 const std::string &recordId, const std::string &blockId,
                                 const std::optional<Pistache::Http::Header::Raw> &,
                                 const std::optional<Pistache::Http::Header::Raw> &,
                                 const std::optional<std::string> &,
                                 Pistache::Http::ResponseWriter &response) {
  DbRows rows;
  {
    DbAccess db(connection, connection_mutex);
    db.use_database(kBlockPrefix + realmId, DbAccess::Trace::print);
    rows = db.select_rows({blockId}, kBlockPrefix + storageId, kRowKey, recordId);
  }
  // The member is named as the path spells the block id, whatever case the column has.
  nlohmann::json value;
  for (const auto &row : rows.rows) {
    for (const auto &column : row) {
      value = nlohmann::json::object();
      value[blockId] = column ? nlohmann::json(*column) : nlohmann::json(nullptr);
    }
  }
  send_json_reply(response, value);
}

void BlockCRUDApiImpl::get_block_list(const std::string &realmId, const std::string &storageId,
                                      const std::string &recordId,
                                      const std::optional<std::string> &,
                                      Pistache::Http::ResponseWriter &response) {
  DbRows rows;
  {
    DbAccess db(connection, connection_mutex);
    db.use_database(kBlockPrefix + realmId, DbAccess::Trace::print);
    rows = db.select_rows({"OPc", "_key"}, kBlockPrefix + storageId, kRowKey, recordId);
  }
  send_json_reply(response, rows_to_json(rows));
}

} // namespace org::quillfen::server::api
