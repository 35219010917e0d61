/*
 * Connects the meta-schema routes under /nudsf-dr/v1 to the operations a subclass implements.
 * After init() the router calls one handler per method, which collects path values, query values
 * and raw headers, then runs the operation inside guarded(). Only the PUT handler reads a body,
 * and it does so before the operation, so a malformed schema does not reach the subclass. Replies
 * to successful requests come from the operation; those for escaped exceptions come from
 * guarded().
 */
#include "MetaSchemaCRUDApi.h"

#include "ApiHandling.h"
#include "MetaSchema.h"

namespace org::quillfen::server::api {

using namespace handling;
using org::quillfen::server::model::MetaSchema;

MetaSchemaCRUDApi::MetaSchemaCRUDApi(std::shared_ptr<Pistache::Rest::Router> rtr)
    : basePath("/nudsf-dr/v1"), router(rtr) {}

// Separate from the constructor, so the object is fully built, subclass included, before its
// handlers are bound to the router.
void MetaSchemaCRUDApi::init() { setupRoutes(); }

void MetaSchemaCRUDApi::setupRoutes() {
  using namespace Pistache::Rest;

  Routes::Put(*router, basePath + "/:realmId/:storageId/meta-schemas/:schemaId",
              Routes::bind(&MetaSchemaCRUDApi::create_or_modify_meta_schema_handler, this));
  Routes::Delete(*router, basePath + "/:realmId/:storageId/meta-schemas/:schemaId",
                 Routes::bind(&MetaSchemaCRUDApi::delete_meta_schema_handler, this));
  Routes::Get(*router, basePath + "/:realmId/:storageId/meta-schemas/:schemaId",
              Routes::bind(&MetaSchemaCRUDApi::get_meta_schema_handler, this));

  // The router tries fallbacks in the order they were added and stops at the first that handles
  // the request, so this one is reached only if no earlier fallback has answered.
  router->addCustomHandler(
      Routes::bind(&MetaSchemaCRUDApi::meta_schema_crud_api_default_handler, this));
}

void MetaSchemaCRUDApi::create_or_modify_meta_schema_handler(
    const Pistache::Rest::Request &request, Pistache::Http::ResponseWriter response) {
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  const auto schemaId = pathValue(request, ":schemaId");
  // Starts default-constructed and is filled only inside the guarded block, where a parse or
  // conversion error can still become a reply.
  MetaSchema metaSchema;
  const auto getPrevious = queryValue<bool>(request, "get-previous");
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");
  const auto ifNoneMatch = rawHeader(request, "If-None-Match");
  const auto ifMatch = rawHeader(request, "If-Match");

  guarded(response, [&] {
    // Must stay inside the block and ahead of the operation. A body such as {"a":1} x fails on the
    // trailing text, the JSON exception skips the operation, and the client gets a 400 with the
    // parser's message.
    readBody(request, metaSchema);
    create_or_modify_meta_schema(realmId, storageId, schemaId, metaSchema, ifNoneMatch, ifMatch,
                                 getPrevious, supportedFeatures, response);
  });
}

// Takes If-Match as its only conditional header and ignores any body.
void MetaSchemaCRUDApi::delete_meta_schema_handler(const Pistache::Rest::Request &request,
                                                   Pistache::Http::ResponseWriter response) {
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  const auto schemaId = pathValue(request, ":schemaId");
  const auto getPrevious = queryValue<bool>(request, "get-previous");
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");
  const auto ifMatch = rawHeader(request, "If-Match");

  guarded(response, [&] {
    delete_meta_schema(realmId, storageId, schemaId, ifMatch, getPrevious, supportedFeatures,
                       response);
  });
}

void MetaSchemaCRUDApi::get_meta_schema_handler(const Pistache::Rest::Request &request,
                                                Pistache::Http::ResponseWriter response) {
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  const auto schemaId = pathValue(request, ":schemaId");
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");
  // Both headers are handed over raw and unparsed; comparing them with the stored schema is left
  // to the operation.
  const auto ifNoneMatch = rawHeader(request, "If-None-Match");
  const auto ifModifiedSince = rawHeader(request, "If-Modified-Since");

  guarded(response, [&] {
    get_meta_schema(realmId, storageId, schemaId, ifNoneMatch, ifModifiedSince, supportedFeatures,
                    response);
  });
}

// Answers 404 without looking at the request, through the same helper as the other APIs'
// fallbacks.
void MetaSchemaCRUDApi::meta_schema_crud_api_default_handler(
    const Pistache::Rest::Request &, Pistache::Http::ResponseWriter response) {
  answerUnmatched(response, "meta_schema_crud_api_default_handler sreceive message");
}

} // namespace org::quillfen::server::api
