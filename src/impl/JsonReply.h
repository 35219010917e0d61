#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "DbAccess.h"

namespace Pistache::Http {
class ResponseWriter;
}

namespace org::quillfen::server::api {

// JSON null with no row; otherwise one object with a member per column name,
// each column keeping the value of the last row (NULL reads as JSON null).
nlohmann::json rows_to_json(const DbRows &result);

// Serialises compactly and sends 200 without a media type. Text that is not
// valid UTF-8 raises the JSON library's error; a reply too large to send is
// answered 500 instead of being dropped by the endpoint.
void send_json_reply(Pistache::Http::ResponseWriter &response, const nlohmann::json &value);

} // namespace org::quillfen::server::api
