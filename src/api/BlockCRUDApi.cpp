#include "BlockCRUDApi.h"

#include "ApiHandling.h"
#include "Logger.h"

namespace org::quillfen::server::api {

using namespace handling;

namespace {
// A path with an empty part is answered as any unmatched request, line included.
constexpr const char *kFallbackLine = "block_crud_api_default_handler sreceive message";
} // namespace

// Registers nothing yet; no route exists until init() is called.
BlockCRUDApi::BlockCRUDApi(std::shared_ptr<Pistache::Rest::Router> rtr)
    : basePath("/nudsf-dr/v1"), router(rtr) {}

void BlockCRUDApi::init() { setupRoutes(); }

void BlockCRUDApi::setupRoutes() {
  using namespace Pistache::Rest;

  Routes::Put(*router, basePath + "/:realmId/:storageId/records/:recordId/blocks/:blockId",
              Routes::bind(&BlockCRUDApi::create_or_modify_block_handler, this));
  Routes::Delete(*router, basePath + "/:realmId/:storageId/records/:recordId/blocks/:blockId",
                 Routes::bind(&BlockCRUDApi::delete_block_handler, this));
  Routes::Get(*router, basePath + "/:realmId/:storageId/records/:recordId/blocks/:blockId",
              Routes::bind(&BlockCRUDApi::get_block_handler, this));
  Routes::Get(*router, basePath + "/:realmId/:storageId/records/:recordId/blocks",
              Routes::bind(&BlockCRUDApi::get_block_list_handler, this));

  // Registered first of all fallbacks, so it answers every unmatched request.
  router->addCustomHandler(Routes::bind(&BlockCRUDApi::block_crud_api_default_handler, this));
  // Every request passes here before any route is looked up.
  router->addMiddleware(Routes::middleware(&BlockCRUDApi::empty_part_middleware, this));
}

bool BlockCRUDApi::empty_part_middleware(Pistache::Http::Request &request,
                                         Pistache::Http::ResponseWriter &response) {
  if (!hasEmptyPart(request.resource())) return true;
  answerUnmatched(response, kFallbackLine);
  return false;
}

// Answers 501 whatever the request holds: the values read here are dropped and the body is not
// looked at.
void BlockCRUDApi::create_or_modify_block_handler(const Pistache::Rest::Request &request,
                                                  Pistache::Http::ResponseWriter response) {
  [[maybe_unused]] const auto realmId = pathValue(request, ":realmId");
  [[maybe_unused]] const auto storageId = pathValue(request, ":storageId");
  [[maybe_unused]] const auto recordId = pathValue(request, ":recordId");
  [[maybe_unused]] const auto blockId = pathValue(request, ":blockId");
  [[maybe_unused]] const auto getPrevious = queryValue<bool>(request, "get-previous");
  [[maybe_unused]] const auto supportedFeatures =
      queryValue<std::string>(request, "supported-features");
  [[maybe_unused]] const auto ifNoneMatch = rawHeader(request, "If-None-Match");
  [[maybe_unused]] const auto ifMatch = rawHeader(request, "If-Match");

  // No operation writes a single block; answer rather than leave the client waiting.
  reply(response, Pistache::Http::Code::Not_Implemented, "Writing a single block is not supported");
}

void BlockCRUDApi::delete_block_handler(const Pistache::Rest::Request &request,
                                        Pistache::Http::ResponseWriter response) {
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  const auto recordId = pathValue(request, ":recordId");
  const auto blockId = pathValue(request, ":blockId");
  // Left empty both when the parameter is missing and when its text does not convert to a bool, so
  // the operation sees no difference between the two.
  const auto getPrevious = queryValue<bool>(request, "get-previous");
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");
  const auto ifMatch = rawHeader(request, "If-Match");

  // Capturing by reference is fine because guarded() runs the lambda before it returns, while the
  // locals and the response still exist. If the operation throws, the same response object carries
  // the error: 400 for a JSON error, the exception's own code for an HttpError, 500 for other
  // standard exceptions.
  guarded(response, [&] {
    delete_block(realmId, storageId, recordId, blockId, getPrevious, ifMatch, supportedFeatures,
                 response);
  });
}

void BlockCRUDApi::get_block_handler(const Pistache::Rest::Request &request,
                                     Pistache::Http::ResponseWriter response) {
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  const auto recordId = pathValue(request, ":recordId");
  const auto blockId = pathValue(request, ":blockId");
  // Logged before the operation runs, so requests that fail afterwards show up as well.
  Logger::udsf_server()->info("--GET!--/%s/%s/records/%s", realmId.c_str(), storageId.c_str(),
                              recordId.c_str());
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");
  const auto ifNoneMatch = rawHeader(request, "If-None-Match");
  const auto ifModifiedSince = rawHeader(request, "If-Modified-Since");

  guarded(response, [&] {
    get_block(realmId, storageId, recordId, blockId, ifNoneMatch, ifModifiedSince,
              supportedFeatures, response);
  });
}

// Reads no conditional headers, unlike the handler for a single block, so the list operation
// cannot take them into account.
void BlockCRUDApi::get_block_list_handler(const Pistache::Rest::Request &request,
                                          Pistache::Http::ResponseWriter response) {
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  const auto recordId = pathValue(request, ":recordId");
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");

  guarded(response,
          [&] { get_block_list(realmId, storageId, recordId, supportedFeatures, response); });
}

void BlockCRUDApi::block_crud_api_default_handler(const Pistache::Rest::Request &,
                                                  Pistache::Http::ResponseWriter response) {
  answerUnmatched(response, kFallbackLine);
}

} // namespace org::quillfen::server::api
