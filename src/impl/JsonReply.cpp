#include "JsonReply.h"

#include <pistache/http.h>

namespace org::quillfen::server::api {

namespace {

// The limit counts the status line and headers too: "HTTP/1.1 200 OK",
// "Connection: Keep-Alive" or "Close" and "Content-Length: NNNNN" take at most
// 66 bytes; the rest is spare.
constexpr std::size_t kReplyHeadRoom = 96;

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
  if (body.size() + kReplyHeadRoom > kMaxReplySize) {
    response.send(Pistache::Http::Code::Internal_Server_Error, "reply too large");
    return;
  }
  response.send(Pistache::Http::Code::Ok, body);
}

} // namespace org::quillfen::server::api
