/*
 * Converts NotificationDescription to and from JSON.
 */
#include "NotificationDescription.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

// Self is deduced const when writing and non-const when reading, so one list serves both
// directions.
template <typename Rules, typename Self>
void NotificationDescription::fields(Rules &rules, Self &o) {
  rules.required("recordRef", o.m_RecordRef);
  // Reading needs the key but ignores its content; writing puts null under it.
  rules.required("operationType", o.m_OperationType);
  rules.optional("subscriptionId", o.m_SubscriptionId, o.m_SubscriptionIdIsSet);
}

UDSF_MODEL_JSON(NotificationDescription)

} // namespace org::quillfen::server::model
