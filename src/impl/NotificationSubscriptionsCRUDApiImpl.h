/*
 * Declares the handler for reading a storage's list of subscriptions; it has no state of its own
 * and replies through the ResponseWriter.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pistache/http.h>
#include <pistache/router.h>

#include "NotificationSubscriptionsCRUDApi.h"

namespace org::quillfen::server::api {

// The subscription list is never kept, so it always answers the same fixed text.
class NotificationSubscriptionsCRUDApiImpl : public NotificationSubscriptionsCRUDApi {
public:
  explicit NotificationSubscriptionsCRUDApiImpl(std::shared_ptr<Pistache::Rest::Router> rtr);
  ~NotificationSubscriptionsCRUDApiImpl() override = default;

  // limitRange is a signed int inside an optional: empty means no limit was given, and the type
  // alone does not rule out zero or negative numbers.
  void get_notification_subscriptions(const std::string &realmId, const std::string &storageId,
                                      const std::optional<int> &limitRange,
                                      const std::optional<std::string> &supportedFeatures,
                                      Pistache::Http::ResponseWriter &response) override;
};

} // namespace org::quillfen::server::api
