/*
 * Names the JSON members of a search condition once, as a template over the rule set and the
 * object: cond is required, schemaId optional.
 */
#include "SearchCondition.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void SearchCondition::fields(Rules &rules, Self &o) {
  rules.required("cond", o.m_Cond);
  rules.optional("schemaId", o.m_SchemaId, o.m_SchemaIdIsSet);
}

UDSF_MODEL_JSON(SearchCondition)

} // namespace org::quillfen::server::model
