/*
 * Names the JSON members of a search expression once for any rule set; schemaId is the sole
 * optional one, so condition and comparison members are required together.
 */
#include "SearchExpression.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void SearchExpression::fields(Rules &rules, Self &o) {
  rules.required("cond", o.m_Cond);
  rules.required("units", o.m_Units);
  rules.optional("schemaId", o.m_SchemaId, o.m_SchemaIdIsSet);
  rules.required("op", o.m_Op);
  rules.required("tag", o.m_Tag);
  rules.required("value", o.m_Value);
}

UDSF_MODEL_JSON(SearchExpression)

} // namespace org::quillfen::server::model
