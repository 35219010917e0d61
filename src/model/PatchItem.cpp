/*
 * Converts PatchItem to and from JSON.
 */
#include "PatchItem.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void PatchItem::fields(Rules &rules, Self &o) {
  rules.required("op", o.m_Op);
  rules.required("path", o.m_Path);
  rules.optional("from", o.m_From, o.m_FromIsSet);
  // Reading notes that the key exists, even when it holds null; writing emits nothing for it.
  rules.presenceOnly("value", o.m_ValueIsSet);
}

UDSF_MODEL_JSON(PatchItem)

} // namespace org::quillfen::server::model
