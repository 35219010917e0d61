/*
 * Connects the subs-to-notify routes under /nudsf-dr/v1 to the operations a subclass implements.
 * All four methods share one path, which names a single subscription. Each handler gathers its
 * arguments first and then calls the operation inside guarded(), which turns escaped exceptions
 * into error replies. PUT and PATCH also parse a JSON body there, before the operation, so bad
 * input ends in a 400 and leaves the subscription operation uncalled. The routes point at this
 * object, which must therefore outlive their use.
 */
#include "NotificationSubscriptionCRUDApi.h"

#include "ApiHandling.h"
#include "ClientId.h"
#include "NotificationSubscription.h"
#include "PatchItem.h"

namespace org::quillfen::server::api {

using namespace handling;
using org::quillfen::server::model::ClientId;
using org::quillfen::server::model::NotificationSubscription;
using org::quillfen::server::model::PatchItem;

NotificationSubscriptionCRUDApi::NotificationSubscriptionCRUDApi(
    std::shared_ptr<Pistache::Rest::Router> rtr)
    : basePath("/nudsf-dr/v1"), router(rtr) {}

// Until this is called the object handles no requests.
void NotificationSubscriptionCRUDApi::init() { setupRoutes(); }

// PUT, DELETE, GET and PATCH are registered on the same path string, so a change to the path has
// to be made in all four places. The :subscriptionId part must keep the name the handlers ask for.
void NotificationSubscriptionCRUDApi::setupRoutes() {
  using namespace Pistache::Rest;

  Routes::Put(
      *router, basePath + "/:realmId/:storageId/subs-to-notify/:subscriptionId",
      Routes::bind(
          &NotificationSubscriptionCRUDApi::create_and_update_notification_subscription_handler,
          this));
  Routes::Delete(
      *router, basePath + "/:realmId/:storageId/subs-to-notify/:subscriptionId",
      Routes::bind(&NotificationSubscriptionCRUDApi::delete_notification_subscription_handler,
                   this));
  Routes::Get(
      *router, basePath + "/:realmId/:storageId/subs-to-notify/:subscriptionId",
      Routes::bind(&NotificationSubscriptionCRUDApi::get_notification_subscription_handler, this));
  Routes::Patch(
      *router, basePath + "/:realmId/:storageId/subs-to-notify/:subscriptionId",
      Routes::bind(&NotificationSubscriptionCRUDApi::update_notification_subscription_handler,
                   this));

  // Takes effect only for requests that no route matched and no fallback added earlier has
  // handled.
  router->addCustomHandler(Routes::bind(
      &NotificationSubscriptionCRUDApi::notification_subscription_crud_api_default_handler, this));
}

void NotificationSubscriptionCRUDApi::create_and_update_notification_subscription_handler(
    const Pistache::Rest::Request &request, Pistache::Http::ResponseWriter response) {
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  const auto subscriptionId = pathValue(request, ":subscriptionId");
  // Declared outside the block so that the lambda can fill it by reference; it holds default
  // values until readBody succeeds.
  NotificationSubscription notificationSubscription;
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");
  const auto ifNoneMatch = rawHeader(request, "If-None-Match");
  const auto ifMatch = rawHeader(request, "If-Match");

  guarded(response, [&] {
    readBody(request, notificationSubscription);
    // The order of arguments differs from the meta-schema PUT: supportedFeatures comes before the
    // two headers. Those two share a type, so the compiler would not notice them being swapped.
    create_and_update_notification_subscription(realmId, storageId, subscriptionId,
                                                notificationSubscription, supportedFeatures,
                                                ifNoneMatch, ifMatch, response);
  });
}

void NotificationSubscriptionCRUDApi::delete_notification_subscription_handler(
    const Pistache::Rest::Request &request, Pistache::Http::ResponseWriter response) {
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  const auto subscriptionId = pathValue(request, ":subscriptionId");
  // Empty in every case, even when the request carries client-id, so the operation must not take
  // an empty value as proof that the parameter was missing.
  const auto clientId = unconvertedQueryValue<ClientId>(request, "client-id");
  const auto getPrevious = queryValue<bool>(request, "get-previous");
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");
  const auto ifMatch = rawHeader(request, "If-Match");

  // Everything above runs outside the guard; only exceptions from the operation itself are turned
  // into replies here.
  guarded(response, [&] {
    delete_notification_subscription(realmId, storageId, subscriptionId, clientId, getPrevious,
                                     ifMatch, supportedFeatures, response);
  });
}

// Passes the conditional headers on as raw text and decides nothing about them, so a "not
// modified" answer is up to the operation.
void NotificationSubscriptionCRUDApi::get_notification_subscription_handler(
    const Pistache::Rest::Request &request, Pistache::Http::ResponseWriter response) {
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  const auto subscriptionId = pathValue(request, ":subscriptionId");
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");
  const auto ifNoneMatch = rawHeader(request, "If-None-Match");
  const auto ifModifiedSince = rawHeader(request, "If-Modified-Since");

  guarded(response, [&] {
    get_notification_subscription(realmId, storageId, subscriptionId, supportedFeatures,
                                  ifNoneMatch, ifModifiedSince, response);
  });
}

void NotificationSubscriptionCRUDApi::update_notification_subscription_handler(
    const Pistache::Rest::Request &request, Pistache::Http::ResponseWriter response) {
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  const auto subscriptionId = pathValue(request, ":subscriptionId");
  // The body must be a JSON array. A single object fails the conversion and gives a 400, while []
  // converts to an empty vector and still reaches the operation, which has to cope with having no
  // items.
  std::vector<PatchItem> patchItem;
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");
  const auto ifMatch = rawHeader(request, "If-Match");

  guarded(response, [&] {
    // The whole array is converted before the operation starts, so one item that fails to convert
    // rejects the patch before any of it is passed on.
    readBody(request, patchItem);
    update_notification_subscription(realmId, storageId, subscriptionId, patchItem, ifMatch,
                                     supportedFeatures, response);
  });
}

// Logs its own text at debug level, which tells this fallback apart from those of the other APIs;
// the 404 reply is the same.
void NotificationSubscriptionCRUDApi::notification_subscription_crud_api_default_handler(
    const Pistache::Rest::Request &, Pistache::Http::ResponseWriter response) {
  answerUnmatched(response, "notification_subscription_crud_api_default_handler sreceive message");
}

} // namespace org::quillfen::server::api
