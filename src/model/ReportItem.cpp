/*
 * Converts ReportItem to and from JSON; path is mandatory, reason may be absent.
 */
#include "ReportItem.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void ReportItem::fields(Rules &rules, Self &o) {
  rules.required("path", o.m_Path);
  rules.optional("reason", o.m_Reason, o.m_ReasonIsSet);
}

UDSF_MODEL_JSON(ReportItem)

} // namespace org::quillfen::server::model
