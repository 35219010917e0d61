/*
 * Converts PatchResult to and from JSON through one mandatory key.
 */
#include "PatchResult.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void PatchResult::fields(Rules &rules, Self &o) {
  // An empty report is still written, as [].
  rules.required("report", o.m_Report);
}

UDSF_MODEL_JSON(PatchResult)

} // namespace org::quillfen::server::model
