#include "JsonReply.h"

#include <pistache/http.h>

namespace org::quillfen::server::api {

namespace {

nlohmann::json column_value(const DbValue &value) {
  if (!value) return nullptr;
  return *value;
}

} // namespace

nlohmann::json rows_to_json(const DbRows &result) {
  nlohmann::json out; // null until the first member is set
  for (const auto &row : result.rows)
    for (std::size_t i = 0; i < row.size() && i < result.columns.size(); ++i)
      out[result.columns[i]] = column_value(row[i]);
  return out;
}

void send_json_reply(Pistache::Http::ResponseWriter &response, const nlohmann::json &value) {
  const std::string body = value.dump();
  // The endpoint refuses, whole and at once, a reply whose status line, headers
  // and body do not fit its limit; only then is the smaller answer sent.
  if (!response.send(Pistache::Http::Code::Ok, body).isRejected()) return;
  if (response.getPeer() == nullptr) return;
  response.rdbuf()->clear();
  response.send(Pistache::Http::Code::Internal_Server_Error, "reply too large");
}

} // namespace org::quillfen::server::api
