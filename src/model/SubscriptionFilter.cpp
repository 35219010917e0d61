/*
 * Names the JSON members of the subscription filter once; both are lists handled by the
 * optionalList rule, each passed with its presence flag.
 */
#include "SubscriptionFilter.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void SubscriptionFilter::fields(Rules &rules, Self &o) {
  rules.optionalList("monitoredResourceUris", o.m_MonitoredResourceUris,
                     o.m_MonitoredResourceUrisIsSet);
  rules.optionalList("operations", o.m_Operations, o.m_OperationsIsSet);
}

UDSF_MODEL_JSON(SubscriptionFilter)

} // namespace org::quillfen::server::model
