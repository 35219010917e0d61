/*
 * Answers each request for the subscription list with status 200 and one fixed text, whatever the
 * arguments.
 */
#include "NotificationSubscriptionsCRUDApiImpl.h"

namespace org::quillfen::server::api {

// The router goes straight to the base class; nothing is stored here.
NotificationSubscriptionsCRUDApiImpl::NotificationSubscriptionsCRUDApiImpl(
    std::shared_ptr<Pistache::Rest::Router> rtr)
    : NotificationSubscriptionsCRUDApi(rtr) {}

void NotificationSubscriptionsCRUDApiImpl::get_notification_subscriptions(
    const std::string &, const std::string &, const std::optional<int> &,
    const std::optional<std::string> &, Pistache::Http::ResponseWriter &response) {
  response.send(Pistache::Http::Code::Ok, "Do some magic\n");
}

} // namespace org::quillfen::server::api
