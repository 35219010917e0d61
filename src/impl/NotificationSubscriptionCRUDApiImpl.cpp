/*
 * Answers the four notification subscription operations with one constant reply. As each handler
 * does nothing but call send_fixed, the ids, bodies and headers it receives have no effect, and no
 * subscription is stored or looked up. A response is sent once per call, before the handler
 * returns.
 */
#include "NotificationSubscriptionCRUDApiImpl.h"

#include "ClientId.h"
#include "NotificationSubscription.h"
#include "PatchItem.h"

namespace org::quillfen::server::api {

namespace {
// Shared by all the handlers below, so a change to the status or text here changes every operation
// at once.
void send_fixed(Pistache::Http::ResponseWriter &response) {
  response.send(Pistache::Http::Code::Ok, "Do some magic\n");
}
} // namespace

// Only forwards the router to the base; this constructor registers no routes itself.
NotificationSubscriptionCRUDApiImpl::NotificationSubscriptionCRUDApiImpl(
    std::shared_ptr<Pistache::Rest::Router> rtr)
    : NotificationSubscriptionCRUDApi(rtr) {}

// The subscription arrives as an already built object, but its content is not inspected here.
void NotificationSubscriptionCRUDApiImpl::create_and_update_notification_subscription(
    const std::string &, const std::string &, const std::string &,
    const org::quillfen::server::model::NotificationSubscription &,
    const std::optional<std::string> &, const std::optional<Pistache::Http::Header::Raw> &,
    const std::optional<Pistache::Http::Header::Raw> &, Pistache::Http::ResponseWriter &response) {
  send_fixed(response);
}

void NotificationSubscriptionCRUDApiImpl::delete_notification_subscription(
    const std::string &, const std::string &, const std::string &,
    const std::optional<org::quillfen::server::model::ClientId> &, const std::optional<bool> &,
    const std::optional<Pistache::Http::Header::Raw> &, const std::optional<std::string> &,
    Pistache::Http::ResponseWriter &response) {
  send_fixed(response);
}

// A read does not return what an earlier create call passed in.
void NotificationSubscriptionCRUDApiImpl::get_notification_subscription(
    const std::string &, const std::string &, const std::string &,
    const std::optional<std::string> &, const std::optional<Pistache::Http::Header::Raw> &,
    const std::optional<Pistache::Http::Header::Raw> &, Pistache::Http::ResponseWriter &response) {
  send_fixed(response);
}

// The patch items are not applied or counted; an empty vector gets the same 200 as a filled one.
void NotificationSubscriptionCRUDApiImpl::update_notification_subscription(
    const std::string &, const std::string &, const std::string &,
    const std::vector<org::quillfen::server::model::PatchItem> &,
    const std::optional<Pistache::Http::Header::Raw> &, const std::optional<std::string> &,
    Pistache::Http::ResponseWriter &response) {
  send_fixed(response);
}

} // namespace org::quillfen::server::api
