/*
 * Abstract HTTP front end for the operations on one notification subscription, addressed by realm,
 * storage and subscription id. A derived class supplies the pure virtual methods, which take typed
 * arguments and a reference to the response they answer through. The private handlers instead take
 * a Pistache request and a response writer by value, the signature that Pistache can bind to a
 * route. The router is held jointly with whoever passed it to the constructor.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pistache/http.h>
#include <pistache/router.h>

namespace org::quillfen::server::model {
// Forward declarations are enough because the signatures below use these names in references
// alone, even inside optional and vector. Code that creates or reads such a value must include the
// full model header.
class ClientId;
class NotificationSubscription;
class PatchItem;
} // namespace org::quillfen::server::model

namespace org::quillfen::server::api {

class NotificationSubscriptionCRUDApi {
public:
  explicit NotificationSubscriptionCRUDApi(std::shared_ptr<Pistache::Rest::Router> rtr);
  virtual ~NotificationSubscriptionCRUDApi() = default;

  void init();

  // supportedFeatures stands before the two headers here, but last in the record operations.
  // ifNoneMatch and ifMatch share one type, so an override or a call that swaps them still
  // compiles.
  virtual void create_and_update_notification_subscription(
      const std::string &realmId, const std::string &storageId, const std::string &subscriptionId,
      const org::quillfen::server::model::NotificationSubscription &notificationSubscription,
      const std::optional<std::string> &supportedFeatures,
      const std::optional<Pistache::Http::Header::Raw> &ifNoneMatch,
      const std::optional<Pistache::Http::Header::Raw> &ifMatch,
      Pistache::Http::ResponseWriter &response) = 0;
  // getPrevious has three states: absent, false and true. Testing the optional itself tells
  // whether a value is there, not whether it is true; value_or(false) folds absent into false.
  virtual void delete_notification_subscription(
      const std::string &realmId, const std::string &storageId, const std::string &subscriptionId,
      const std::optional<org::quillfen::server::model::ClientId> &clientId,
      const std::optional<bool> &getPrevious,
      const std::optional<Pistache::Http::Header::Raw> &ifMatch,
      const std::optional<std::string> &supportedFeatures,
      Pistache::Http::ResponseWriter &response) = 0;
  virtual void
  get_notification_subscription(const std::string &realmId, const std::string &storageId,
                                const std::string &subscriptionId,
                                const std::optional<std::string> &supportedFeatures,
                                const std::optional<Pistache::Http::Header::Raw> &ifNoneMatch,
                                const std::optional<Pistache::Http::Header::Raw> &ifModifiedSince,
                                Pistache::Http::ResponseWriter &response) = 0;
  virtual void update_notification_subscription(
      const std::string &realmId, const std::string &storageId, const std::string &subscriptionId,
      const std::vector<org::quillfen::server::model::PatchItem> &patchItem,
      const std::optional<Pistache::Http::Header::Raw> &ifMatch,
      const std::optional<std::string> &supportedFeatures,
      Pistache::Http::ResponseWriter &response) = 0;

protected:
  std::string basePath;
  std::shared_ptr<Pistache::Rest::Router> router;

private:
  void setupRoutes();

  // The writer comes by value and is destroyed when the handler returns, so an operation given a
  // reference to it must not keep that reference; to answer later it has to move the writer out.
  void create_and_update_notification_subscription_handler(const Pistache::Rest::Request &request,
                                                           Pistache::Http::ResponseWriter response);
  void delete_notification_subscription_handler(const Pistache::Rest::Request &request,
                                                Pistache::Http::ResponseWriter response);
  void get_notification_subscription_handler(const Pistache::Rest::Request &request,
                                             Pistache::Http::ResponseWriter response);
  void update_notification_subscription_handler(const Pistache::Rest::Request &request,
                                                Pistache::Http::ResponseWriter response);
  void notification_subscription_crud_api_default_handler(const Pistache::Rest::Request &request,
                                                          Pistache::Http::ResponseWriter response);
};

} // namespace org::quillfen::server::api
