/*
 * Converts RecordMeta to and from JSON, with all keys optional.
 */
#include "RecordMeta.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void RecordMeta::fields(Rules &rules, Self &o) {
  rules.optional("ttl", o.m_Ttl, o.m_TtlIsSet);
  rules.optional("callbackReference", o.m_CallbackReference, o.m_CallbackReferenceIsSet);
  // Each tag becomes a key whose array holds its values sorted and without duplicates.
  rules.optionalList("tags", o.m_Tags, o.m_TagsIsSet);
}

UDSF_MODEL_JSON(RecordMeta)

} // namespace org::quillfen::server::model
