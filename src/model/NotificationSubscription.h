/*
 * Carries a client, a callback reference and three optional parts: expiry, filter and supported
 * features. Each optional part is a value plus a flag; setters and successful reads raise the
 * flag, and the flag alone decides whether the key is written. Getters return copies, so a changed
 * filter takes effect only when it is passed back through its setter.
 */
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ClientId.h"
#include "ModelClass.h"
#include "SubscriptionFilter.h"

namespace org::quillfen::server::model {

// The body of a subscription write.
class NotificationSubscription {
  UDSF_MODEL_CLASS(NotificationSubscription)

  ClientId getClientId() const { return m_ClientId; }
  void setClientId(const ClientId &value) { m_ClientId = value; }

  std::string getCallbackReference() const { return m_CallbackReference; }
  void setCallbackReference(const std::string &value) { m_CallbackReference = value; }

  // Returns an empty string until an expiry is set or read; expiryIsSet() tells absent from empty.
  std::string getExpiry() const { return m_Expiry; }
  void setExpiry(const std::string &value) {
    m_Expiry = value;
    m_ExpiryIsSet = true;
  }
  bool expiryIsSet() const { return m_ExpiryIsSet; }
  void unsetExpiry() { m_ExpiryIsSet = false; }

  SubscriptionFilter getSubFilter() const { return m_SubFilter; }
  void setSubFilter(const SubscriptionFilter &value) {
    m_SubFilter = value;
    m_SubFilterIsSet = true;
  }
  bool subFilterIsSet() const { return m_SubFilterIsSet; }
  // The filter object is kept, so setSubFilter(getSubFilter()) would bring the same content back.
  void unsetSubFilter() { m_SubFilterIsSet = false; }

  std::string getSupportedFeatures() const { return m_SupportedFeatures; }
  void setSupportedFeatures(const std::string &value) {
    m_SupportedFeatures = value;
    m_SupportedFeaturesIsSet = true;
  }
  bool supportedFeaturesIsSet() const { return m_SupportedFeaturesIsSet; }
  void unsetSupportedFeatures() { m_SupportedFeaturesIsSet = false; }

private:
  ClientId m_ClientId;
  std::string m_CallbackReference;
  std::string m_Expiry;
  bool m_ExpiryIsSet = false;
  SubscriptionFilter m_SubFilter;
  bool m_SubFilterIsSet = false;
  std::string m_SupportedFeatures;
  bool m_SupportedFeaturesIsSet = false;
};

void to_json(nlohmann::json &j, const NotificationSubscription &o);
void from_json(const nlohmann::json &j, NotificationSubscription &o);

} // namespace org::quillfen::server::model
