/*
 * Converts PlmnIdNid to and from JSON: mcc and mnc are mandatory, nid may be absent.
 */
#include "PlmnIdNid.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void PlmnIdNid::fields(Rules &rules, Self &o) {
  rules.required("mcc", o.m_Mcc);
  rules.required("mnc", o.m_Mnc);
  rules.optional("nid", o.m_Nid, o.m_NidIsSet);
}

UDSF_MODEL_JSON(PlmnIdNid)

} // namespace org::quillfen::server::model
