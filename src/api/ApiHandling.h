#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <pistache/http.h>
#include <pistache/router.h>

#include "Helpers.h"

// What every route handler of the five API classes does the same way.
namespace org::quillfen::server::api::handling {

using RawHeader = Pistache::Http::Header::Raw;

// Name as written in the route, leading ':' included.
std::string pathValue(const Pistache::Rest::Request &request, const char *name);

// A text that does not convert counts as absent. An int outside the range of
// int throws on purpose: it must leave the handler before the guarded block.
template <typename T>
std::optional<T> queryValue(const Pistache::Rest::Request &request, const char *name) {
  std::optional<T> value;
  if (const auto text = request.query().get(name)) {
    T converted{};
    if (helpers::fromStringValue(*text, converted)) value = converted;
  }
  return value;
}

// No text form converts into these types, so the value always goes over empty.
template <typename T>
std::optional<T> unconvertedQueryValue(const Pistache::Rest::Request &request, const char *name) {
  if (request.query().get(name)) {
    [[maybe_unused]] const T ignored;
  }
  return std::nullopt;
}

std::optional<RawHeader> rawHeader(const Pistache::Rest::Request &request, const char *name);

// The whole body must be one JSON value: no comments, no trailing text.
template <typename Body> void readBody(const Pistache::Rest::Request &request, Body &body) {
  nlohmann::json::parse(request.body(), nullptr, true, false).get_to(body);
}

// Replies carry no media type.
void reply(Pistache::Http::ResponseWriter &response, Pistache::Http::Code code,
           const std::string &text);

// Turns what escapes the body read or the operation into the reply.
template <typename Work> void guarded(Pistache::Http::ResponseWriter &response, Work &&work) {
  try {
    work();
  } catch (const nlohmann::json::exception &e) {
    reply(response, Pistache::Http::Code::Bad_Request, e.what());
  } catch (const Pistache::Http::HttpError &e) {
    reply(response, static_cast<Pistache::Http::Code>(e.code()), e.what());
  } catch (const std::exception &e) {
    reply(response, Pistache::Http::Code::Internal_Server_Error, e.what());
  }
}

// The reply of a fallback handler, after its debug line.
void answerUnmatched(Pistache::Http::ResponseWriter &response, const char *debugText);

// The router matches a path with its empty parts dropped, so "records//meta" would
// read the record "meta". A single trailing '/' is no part: the routes ignore it.
bool hasEmptyPart(const std::string &resource);

} // namespace org::quillfen::server::api::handling
