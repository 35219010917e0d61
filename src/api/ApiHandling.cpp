#include "ApiHandling.h"

#include "Logger.h"

namespace org::quillfen::server::api::handling {

std::string pathValue(const Pistache::Rest::Request &request, const char *name) {
  return request.param(name).as<std::string>();
}

// Empty when the request lacks the header.
std::optional<RawHeader> rawHeader(const Pistache::Rest::Request &request, const char *name) {
  return request.headers().tryGetRaw(name);
}

void reply(Pistache::Http::ResponseWriter &response, Pistache::Http::Code code,
           const std::string &text) {
  response.send(code, text, Pistache::Http::Mime::MediaType());
}

// The text goes through "%s", so a percent sign in it is not taken as a format.
void answerUnmatched(Pistache::Http::ResponseWriter &response, const char *debugText) {
  Logger::udsf_server()->debug("%s", debugText);
  reply(response, Pistache::Http::Code::Not_Found, "The requested method does not exist");
}

bool hasEmptyPart(const std::string &resource) { return resource.find("//") != std::string::npos; }

} // namespace org::quillfen::server::api::handling
