/*
 * Converts SearchComparison to and from JSON; reading throws at the first absent key of op, tag
 * and value.
 */
#include "SearchComparison.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void SearchComparison::fields(Rules &rules, Self &o) {
  rules.required("op", o.m_Op);
  rules.required("tag", o.m_Tag);
  rules.required("value", o.m_Value);
}

UDSF_MODEL_JSON(SearchComparison)

} // namespace org::quillfen::server::model
