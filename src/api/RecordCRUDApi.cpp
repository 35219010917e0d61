/*
 * Maps HTTP requests on records and their metadata to typed virtual calls. init puts six routes
 * and a fallback on the shared router. Each routed handler then follows the same path: it copies
 * path values, query values and raw headers into locals, and enters guarded to call the operation
 * that a derived class implements. Where a body is expected, it is parsed inside guarded, just
 * before that call.
 */
#include "RecordCRUDApi.h"

#include "ApiHandling.h"
#include "Logger.h"
#include "PatchItem.h"
#include "Record.h"
#include "SearchExpression.h"

namespace org::quillfen::server::api {

using namespace handling;
using org::quillfen::server::model::PatchItem;
using org::quillfen::server::model::Record;
using org::quillfen::server::model::SearchExpression;

// Stores the prefix and the router but registers nothing; no request reaches this object until
// init has run.
RecordCRUDApi::RecordCRUDApi(std::shared_ptr<Pistache::Rest::Router> rtr)
    : basePath("/nudsf-dr/v1"), router(rtr) {}

void RecordCRUDApi::init() { setupRoutes(); }

void RecordCRUDApi::setupRoutes() {
  using namespace Pistache::Rest;

  // Each binding keeps a plain this pointer, which does not extend the object's life: destroy it
  // while the router still dispatches and the next request calls into freed memory.
  Routes::Put(*router, basePath + "/:realmId/:storageId/records/:recordId",
              Routes::bind(&RecordCRUDApi::create_or_modify_record_handler, this));
  Routes::Delete(*router, basePath + "/:realmId/:storageId/records/:recordId",
                 Routes::bind(&RecordCRUDApi::delete_record_handler, this));
  // Pistache matches whole paths segment by segment, so the order of these registrations does not
  // matter. GET /nudsf-dr/v1/r1/s1/records/7/meta goes to get_meta_handler with recordId 7, the
  // same path without /meta to get_record_handler, and the path ending in /records to
  // search_record_handler.
  Routes::Get(*router, basePath + "/:realmId/:storageId/records/:recordId/meta",
              Routes::bind(&RecordCRUDApi::get_meta_handler, this));
  Routes::Get(*router, basePath + "/:realmId/:storageId/records/:recordId",
              Routes::bind(&RecordCRUDApi::get_record_handler, this));
  Routes::Get(*router, basePath + "/:realmId/:storageId/records",
              Routes::bind(&RecordCRUDApi::search_record_handler, this));
  Routes::Patch(*router, basePath + "/:realmId/:storageId/records/:recordId/meta",
                Routes::bind(&RecordCRUDApi::update_meta_handler, this));

  // Pistache turns to custom handlers when no route matches and tries them in the order they were
  // added. A bound void method counts as having answered, so on a router shared by several such
  // classes the first one registered answers for all.
  router->addCustomHandler(Routes::bind(&RecordCRUDApi::record_crud_api_default_handler, this));
}

void RecordCRUDApi::create_or_modify_record_handler(const Pistache::Rest::Request &request,
                                                    Pistache::Http::ResponseWriter response) {
  // The name, colon included, has to match the placeholder in setupRoutes. The compiler cannot
  // check this, so rename both together.
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  const auto recordId = pathValue(request, ":recordId");
  // Logged before the body is read, so a request whose body is then refused still leaves this
  // line.
  Logger::udsf_server()->info("--Put!--/%s/%s/records/%s", realmId.c_str(), storageId.c_str(),
                              recordId.c_str());
  // Declared outside the lambda but filled inside it: until readBody has returned, this is a
  // default-constructed record.
  Record record;
  const auto getPrevious = queryValue<bool>(request, "get-previous");
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");
  const auto ifNoneMatch = rawHeader(request, "If-None-Match");
  const auto ifMatch = rawHeader(request, "If-Match");

  // readBody belongs inside the block so that a body it cannot parse ends in guarded, not in the
  // library. If it throws, create_or_modify_record is not called and nothing is stored.
  guarded(response, [&] {
    readBody(request, record);
    create_or_modify_record(realmId, storageId, recordId, record, ifNoneMatch, ifMatch, getPrevious,
                            supportedFeatures, response);
  });
}

void RecordCRUDApi::delete_record_handler(const Pistache::Rest::Request &request,
                                          Pistache::Http::ResponseWriter response) {
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  const auto recordId = pathValue(request, ":recordId");
  const auto getPrevious = queryValue<bool>(request, "get-previous");
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");
  // If-Match is the one conditional header read for a delete. It is passed on raw, so comparing it
  // with the stored state is up to delete_record.
  const auto ifMatch = rawHeader(request, "If-Match");

  guarded(response, [&] {
    delete_record(realmId, storageId, recordId, ifMatch, getPrevious, supportedFeatures, response);
  });
}

void RecordCRUDApi::get_meta_handler(const Pistache::Rest::Request &request,
                                     Pistache::Http::ResponseWriter response) {
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  const auto recordId = pathValue(request, ":recordId");
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");
  // Both headers can be present at once. They are handed over separately, and which one takes
  // precedence is decided in get_meta.
  const auto ifNoneMatch = rawHeader(request, "If-None-Match");
  const auto ifModifiedSince = rawHeader(request, "If-Modified-Since");

  guarded(response, [&] {
    get_meta(realmId, storageId, recordId, ifNoneMatch, ifModifiedSince, supportedFeatures,
             response);
  });
}

void RecordCRUDApi::get_record_handler(const Pistache::Rest::Request &request,
                                       Pistache::Http::ResponseWriter response) {
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  const auto recordId = pathValue(request, ":recordId");
  Logger::udsf_server()->info("--GET!--/%s/%s/records/%s", realmId.c_str(), storageId.c_str(),
                              recordId.c_str());
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");
  const auto ifNoneMatch = rawHeader(request, "If-None-Match");
  const auto ifModifiedSince = rawHeader(request, "If-Modified-Since");

  guarded(response, [&] {
    get_record(realmId, storageId, recordId, ifNoneMatch, ifModifiedSince, supportedFeatures,
               response);
  });
}

void RecordCRUDApi::search_record_handler(const Pistache::Rest::Request &request,
                                          Pistache::Http::ResponseWriter response) {
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  // Out of the range of int this throws before the guarded block: the library answers 500.
  const auto limitRange = queryValue<int>(request, "limit-range");
  const auto filter = unconvertedQueryValue<SearchExpression>(request, "filter");
  const auto countIndicator = queryValue<bool>(request, "count-indicator");
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");

  // This order of arguments must follow the declaration. limitRange and countIndicator are
  // optionals of int and bool, and an optional of one converts silently to the other, so a swap
  // could compile and turn a limit of 10 into true.
  guarded(response, [&] {
    search_record(realmId, storageId, limitRange, filter, countIndicator, supportedFeatures,
                  response);
  });
}

void RecordCRUDApi::update_meta_handler(const Pistache::Rest::Request &request,
                                        Pistache::Http::ResponseWriter response) {
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  const auto recordId = pathValue(request, ":recordId");
  // Starts empty and is filled by readBody, so update_meta sees the items of this request alone;
  // nothing is carried over between requests.
  std::vector<PatchItem> patchItem;
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");
  const auto ifMatch = rawHeader(request, "If-Match");

  guarded(response, [&] {
    readBody(request, patchItem);
    update_meta(realmId, storageId, recordId, patchItem, ifMatch, supportedFeatures, response);
  });
}

// The request is left unnamed because the answer does not depend on it: whatever method or path
// failed to match, answerUnmatched gets the same text.
void RecordCRUDApi::record_crud_api_default_handler(const Pistache::Rest::Request &,
                                                    Pistache::Http::ResponseWriter response) {
  answerUnmatched(response, "record_crud_api_default_handler sreceive message");
}

} // namespace org::quillfen::server::api
