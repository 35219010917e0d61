/*
 * Ties param and reason to their JSON names; param is required, reason may be missing.
 */
#include "InvalidParam.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void InvalidParam::fields(Rules &rules, Self &o) {
  rules.required("param", o.m_Param);
  rules.optional("reason", o.m_Reason, o.m_ReasonIsSet);
}

UDSF_MODEL_JSON(InvalidParam)

} // namespace org::quillfen::server::model
