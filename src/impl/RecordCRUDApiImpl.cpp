#include "RecordCRUDApiImpl.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "DbAccess.h"
#include "JsonReply.h"
#include "Layout.h"
#include "PatchItem.h"
#include "Record.h"
#include "RecordMeta.h"
#include "RequestArrival.h"
#include "SearchExpression.h"

namespace org::quillfen::server::api {

using Pistache::Http::Code;

namespace {

// Tells check_realm which rule applies: the block layout is closed to writes but open to reads,
// while the server schemas are closed to both.
enum class Access { read, write };

// The database server's own schemas hold its accounts and rights, and the "_"
// block layout comes from outside: a broad grant must not let a client reach
// them through this server. Refused before any statement and without the lock.
void check_realm(const std::string &realm, Access access) {
  static constexpr std::string_view kServerSchemas[] = {"mysql", "information_schema",
                                                        "performance_schema", "sys"};
  const auto same_letters = [&realm](std::string_view schema) {
    return std::equal(realm.begin(), realm.end(), schema.begin(), schema.end(),
                      [](unsigned char a, unsigned char b) { return std::tolower(a) == b; });
  };
  const bool block_layout =
      access == Access::write && realm.compare(0, kBlockPrefix.size(), kBlockPrefix) == 0;
  if (block_layout ||
      std::any_of(std::begin(kServerSchemas), std::end(kServerSchemas), same_letters))
    throw Pistache::Http::HttpError(Code::Forbidden, "realm not allowed");
}

// A realm whose database cannot be switched to may have been dropped, and its
// tables with it. A 503 (out of time, or the session lost) says nothing of it.
void use_realm(DbAccess &db, KnownTables &known_tables, const std::string &realm,
               DbAccess::Trace trace) {
  try {
    db.use_database(realm, trace);
  } catch (const Pistache::Http::HttpError &e) {
    if (e.code() != static_cast<int>(Code::Service_Unavailable)) known_tables.forget_realm(realm);
    throw;
  } catch (...) {
    known_tables.forget_realm(realm);
    throw;
  }
}

} // namespace

// Inside the parentheses the names mean the parameters, outside them the members.
RecordCRUDApiImpl::RecordCRUDApiImpl(std::shared_ptr<Pistache::Rest::Router> rtr, MYSQL *connection,
                                     std::timed_mutex &connection_mutex)
    : RecordCRUDApi(rtr), connection(connection), connection_mutex(connection_mutex) {}

void RecordCRUDApiImpl::create_or_modify_record(
    const std::string &realmId, const std::string &storageId, const std::string & /*recordId*/,
    const org::quillfen::server::model::Record &record,
    const std::optional<Pistache::Http::Header::Raw> & /*ifNoneMatch*/,
    const std::optional<Pistache::Http::Header::Raw> & /*ifMatch*/,
    const std::optional<bool> & /*getPrevious*/,
    const std::optional<std::string> & /*supportedFeatures*/,
    Pistache::Http::ResponseWriter &response) {
  check_realm(realmId, Access::write);
  // Tag columns first, then the first block's keys; both maps are already in byte order.
  std::vector<std::string> columns;
  std::vector<DbValue> values;
  auto meta = record.getMeta();
  for (const auto &[name, tag_values] : meta.getTags()) {
    columns.push_back(name);
    values.push_back(tag_values.empty() ? DbValue() : DbValue(*tag_values.begin()));
  }
  const auto blocks = record.getBlocks();
  if (!blocks.empty()) {
    for (const auto &[key, value] : blocks.front()) {
      columns.push_back(key);
      values.emplace_back(value);
    }
  }
  // A table without columns cannot exist; refuse before touching the database.
  if (columns.empty())
    throw Pistache::Http::HttpError(Code::Bad_Request, "record has no tag and no block key");

  {
    DbAccess db(connection, connection_mutex, request_arrival(response));
    use_realm(db, known_tables, realmId, DbAccess::Trace::log);
    const auto make_table = [&] {
      db.create_table(storageId, columns);
      known_tables.add(realmId, storageId);
    };
    const bool known = known_tables.contains(realmId, storageId);
    if (!known) make_table();
    try {
      db.insert_row(storageId, columns, values);
    } catch (const MissingTable &) {
      // Dropped from outside since: the failed insert stored nothing.
      known_tables.forget(realmId, storageId);
      if (!known) throw;
      make_table();
      db.insert_row(storageId, columns, values);
    }
  }
  response.send(Code::Created, "");
}

// The parameters are unnamed because none is read, and with no database involved there is no realm
// check. The text names the method, which shows the caller which operation answered.
void RecordCRUDApiImpl::delete_record(const std::string &, const std::string &, const std::string &,
                                      const std::optional<Pistache::Http::Header::Raw> &,
                                      const std::optional<bool> &,
                                      const std::optional<std::string> &,
                                      Pistache::Http::ResponseWriter &response) {
  response.send(Code::Ok, "Do some magic RecordCRUDApiImpl::delete_record\n");
}

void RecordCRUDApiImpl::get_meta(const std::string &, const std::string &, const std::string &,
                                 const std::optional<Pistache::Http::Header::Raw> &,
                                 const std::optional<Pistache::Http::Header::Raw> &,
                                 const std::optional<std::string> &,
                                 Pistache::Http::ResponseWriter &response) {
  response.send(Code::Ok, "Do some magic RecordCRUDApiImpl::get_meta\n");
}

void RecordCRUDApiImpl::get_record(const std::string &realmId, const std::string &storageId,
                                   const std::string &recordId,
                                   const std::optional<Pistache::Http::Header::Raw> &,
                                   const std::optional<Pistache::Http::Header::Raw> &,
                                   const std::optional<std::string> &,
                                   Pistache::Http::ResponseWriter &response) {
  check_realm(realmId, Access::read);
  DbRows rows;
  {
    DbAccess db(connection, connection_mutex, request_arrival(response));
    use_realm(db, known_tables, realmId, DbAccess::Trace::print);
    rows = db.select_rows({}, storageId, std::string(kRecordKey), recordId);
  }
  send_json_reply(response, rows_to_json(rows));
}

void RecordCRUDApiImpl::search_record(
    const std::string &, const std::string &, const std::optional<int> &,
    const std::optional<org::quillfen::server::model::SearchExpression> &,
    const std::optional<bool> &, const std::optional<std::string> &,
    Pistache::Http::ResponseWriter &response) {
  response.send(Code::Ok, "Do some magic RecordCRUDApiImpl::search_record\n");
}

void RecordCRUDApiImpl::update_meta(const std::string &, const std::string &, const std::string &,
                                    const std::vector<org::quillfen::server::model::PatchItem> &,
                                    const std::optional<Pistache::Http::Header::Raw> &,
                                    const std::optional<std::string> &,
                                    Pistache::Http::ResponseWriter &response) {
  response.send(Code::Ok, "Do some magic RecordCRUDApiImpl::update_meta\n");
}

} // namespace org::quillfen::server::api
