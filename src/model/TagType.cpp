/*
 * Names the JSON members of a tag description once: tagName and keyType are required, sort and
 * presence optional with their flags.
 */
#include "TagType.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void TagType::fields(Rules &rules, Self &o) {
  rules.required("tagName", o.m_TagName);
  rules.required("keyType", o.m_KeyType);
  rules.optional("sort", o.m_Sort, o.m_SortIsSet);
  rules.optional("presence", o.m_Presence, o.m_PresenceIsSet);
}

UDSF_MODEL_JSON(TagType)

} // namespace org::quillfen::server::model
