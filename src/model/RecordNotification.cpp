/*
 * Converts RecordNotification to and from JSON through descriptor and meta; its blocks flag takes
 * no part.
 */
#include "RecordNotification.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void RecordNotification::fields(Rules &rules, Self &o) {
  rules.required("descriptor", o.m_Descriptor);
  rules.required("meta", o.m_Meta);
}

UDSF_MODEL_JSON(RecordNotification)

} // namespace org::quillfen::server::model
