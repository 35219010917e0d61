/*
 * Declares the handlers for a single notification subscription: create or replace, delete, read
 * and patch. The class adds no data members to its base, so no handler can leave a result for a
 * later one here. Realm, storage and subscription ids arrive as plain strings, and each answer
 * goes out through the ResponseWriter, not a return value.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pistache/http.h>
#include <pistache/router.h>

#include "NotificationSubscriptionCRUDApi.h"

namespace org::quillfen::server::api {

// Subscriptions are accepted and forgotten; no notification is ever sent.
class NotificationSubscriptionCRUDApiImpl : public NotificationSubscriptionCRUDApi {
public:
  // explicit keeps a router pointer from turning silently into a handler object.
  explicit NotificationSubscriptionCRUDApiImpl(std::shared_ptr<Pistache::Rest::Router> rtr);
  ~NotificationSubscriptionCRUDApiImpl() override = default;

  // The body comes as a parsed model object, while both conditions are raw headers whose text is
  // still uninterpreted.
  void create_and_update_notification_subscription(
      const std::string &realmId, const std::string &storageId, const std::string &subscriptionId,
      const org::quillfen::server::model::NotificationSubscription &notificationSubscription,
      const std::optional<std::string> &supportedFeatures,
      const std::optional<Pistache::Http::Header::Raw> &ifNoneMatch,
      const std::optional<Pistache::Http::Header::Raw> &ifMatch,
      Pistache::Http::ResponseWriter &response) override;
  // clientId is optional on two levels: a present ClientId can still have neither its nfId nor its
  // nfSetId flag set.
  void delete_notification_subscription(
      const std::string &realmId, const std::string &storageId, const std::string &subscriptionId,
      const std::optional<org::quillfen::server::model::ClientId> &clientId,
      const std::optional<bool> &getPrevious,
      const std::optional<Pistache::Http::Header::Raw> &ifMatch,
      const std::optional<std::string> &supportedFeatures,
      Pistache::Http::ResponseWriter &response) override;
  // The two headers share one type, so swapping them would still compile.
  void
  get_notification_subscription(const std::string &realmId, const std::string &storageId,
                                const std::string &subscriptionId,
                                const std::optional<std::string> &supportedFeatures,
                                const std::optional<Pistache::Http::Header::Raw> &ifNoneMatch,
                                const std::optional<Pistache::Http::Header::Raw> &ifModifiedSince,
                                Pistache::Http::ResponseWriter &response) override;
  // The vector keeps the patch items in the order they were given.
  void update_notification_subscription(
      const std::string &realmId, const std::string &storageId, const std::string &subscriptionId,
      const std::vector<org::quillfen::server::model::PatchItem> &patchItem,
      const std::optional<Pistache::Http::Header::Raw> &ifMatch,
      const std::optional<std::string> &supportedFeatures,
      Pistache::Http::ResponseWriter &response) override;
};

} // namespace org::quillfen::server::api
