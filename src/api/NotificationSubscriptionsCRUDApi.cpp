/*
 * Registers a GET route for the notification subscriptions of one storage and turns matching
 * requests into typed calls of a virtual method. init adds the route and a fallback to the shared
 * router; on a request the handler reads the path and query values and then makes the virtual call
 * inside guarded.
 */
#include "NotificationSubscriptionsCRUDApi.h"

#include "ApiHandling.h"

namespace org::quillfen::server::api {

using namespace handling;

NotificationSubscriptionsCRUDApi::NotificationSubscriptionsCRUDApi(
    std::shared_ptr<Pistache::Rest::Router> rtr)
    : basePath("/nudsf-dr/v1"), router(rtr) {}

void NotificationSubscriptionsCRUDApi::init() { setupRoutes(); }

void NotificationSubscriptionsCRUDApi::setupRoutes() {
  using namespace Pistache::Rest;

  // GET /nudsf-dr/v1/r1/s1/subs-to-notify?limit-range=10 arrives with realmId r1, storageId s1 and
  // limitRange 10. The binding holds a plain this pointer, so the object must live as long as the
  // router can dispatch to it.
  Routes::Get(*router, basePath + "/:realmId/:storageId/subs-to-notify",
              Routes::bind(
                  &NotificationSubscriptionsCRUDApi::get_notification_subscriptions_handler, this));

  router->addCustomHandler(Routes::bind(
      &NotificationSubscriptionsCRUDApi::notification_subscriptions_crud_api_default_handler,
      this));
}

void NotificationSubscriptionsCRUDApi::get_notification_subscriptions_handler(
    const Pistache::Rest::Request &request, Pistache::Http::ResponseWriter response) {
  const auto realmId = pathValue(request, ":realmId");
  const auto storageId = pathValue(request, ":storageId");
  // Out of the range of int this throws before the guarded block: the library answers 500.
  const auto limitRange = queryValue<int>(request, "limit-range");
  const auto supportedFeatures = queryValue<std::string>(request, "supported-features");

  // The lambda refers to the handler's locals, so it must have finished when the handler returns.
  guarded(response, [&] {
    get_notification_subscriptions(realmId, storageId, limitRange, supportedFeatures, response);
  });
}

void NotificationSubscriptionsCRUDApi::notification_subscriptions_crud_api_default_handler(
    const Pistache::Rest::Request &, Pistache::Http::ResponseWriter response) {
  answerUnmatched(response, "notification_subscriptions_crud_api_default_handler sreceive message");
}

} // namespace org::quillfen::server::api
