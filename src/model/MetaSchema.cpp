/*
 * Converts MetaSchema to and from JSON with both keys mandatory: reading throws when either is
 * absent.
 */
#include "MetaSchema.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void MetaSchema::fields(Rules &rules, Self &o) {
  rules.required("schemaId", o.m_SchemaId);
  rules.required("metaTags", o.m_MetaTags);
}

UDSF_MODEL_JSON(MetaSchema)

} // namespace org::quillfen::server::model
