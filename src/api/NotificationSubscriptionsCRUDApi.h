/*
 * Abstract HTTP front end for listing the notification subscriptions of one storage: the base
 * class does the routing and reads the arguments, a derived class supplies the answer.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <pistache/http.h>
#include <pistache/router.h>

namespace org::quillfen::server::api {

class NotificationSubscriptionsCRUDApi {
public:
  explicit NotificationSubscriptionsCRUDApi(std::shared_ptr<Pistache::Rest::Router> rtr);
  virtual ~NotificationSubscriptionsCRUDApi() = default;

  // Call once, before requests are served: the constructor registers nothing, and Pistache refuses
  // a second route with the same method and path.
  void init();

  virtual void get_notification_subscriptions(const std::string &realmId,
                                              const std::string &storageId,
                                              const std::optional<int> &limitRange,
                                              const std::optional<std::string> &supportedFeatures,
                                              Pistache::Http::ResponseWriter &response) = 0;

protected:
  // Copied into the route pattern by init, so a change after that moves no route.
  std::string basePath;
  std::shared_ptr<Pistache::Rest::Router> router;

private:
  void setupRoutes();

  void get_notification_subscriptions_handler(const Pistache::Rest::Request &request,
                                              Pistache::Http::ResponseWriter response);
  void notification_subscriptions_crud_api_default_handler(const Pistache::Rest::Request &request,
                                                           Pistache::Http::ResponseWriter response);
};

} // namespace org::quillfen::server::api
