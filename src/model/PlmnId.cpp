/*
 * Converts PlmnId to and from JSON; reading throws if mcc or mnc is absent.
 */
#include "PlmnId.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void PlmnId::fields(Rules &rules, Self &o) {
  rules.required("mcc", o.m_Mcc);
  rules.required("mnc", o.m_Mnc);
}

UDSF_MODEL_JSON(PlmnId)

} // namespace org::quillfen::server::model
