/*
 * Converts Record to and from JSON, with mandatory meta and optional blocks.
 */
#include "Record.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void Record::fields(Rules &rules, Self &o) {
  // A meta part with nothing to write goes out as null, which reads back without error.
  rules.required("meta", o.m_Meta);
  rules.optionalList("blocks", o.m_Blocks, o.m_BlocksIsSet);
}

UDSF_MODEL_JSON(Record)

} // namespace org::quillfen::server::model
