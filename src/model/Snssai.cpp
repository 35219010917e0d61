/*
 * Names the JSON members of the slice identifier once: sst is required, sd optional with its flag.
 */
#include "Snssai.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void Snssai::fields(Rules &rules, Self &o) {
  rules.required("sst", o.m_Sst);
  rules.optional("sd", o.m_Sd, o.m_SdIsSet);
}

UDSF_MODEL_JSON(Snssai)

} // namespace org::quillfen::server::model
