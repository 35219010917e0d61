/*
 * Converts NotificationSubscription to and from JSON, two mandatory keys first, then three
 * optional ones.
 */
#include "NotificationSubscription.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self>
void NotificationSubscription::fields(Rules &rules, Self &o) {
  rules.required("clientId", o.m_ClientId);
  rules.required("callbackReference", o.m_CallbackReference);
  rules.optional("expiry", o.m_Expiry, o.m_ExpiryIsSet);
  // If the filter fails to convert, its flag stays as it was and supportedFeatures is not reached.
  rules.optional("subFilter", o.m_SubFilter, o.m_SubFilterIsSet);
  rules.optional("supportedFeatures", o.m_SupportedFeatures, o.m_SupportedFeaturesIsSet);
}

UDSF_MODEL_JSON(NotificationSubscription)

} // namespace org::quillfen::server::model
