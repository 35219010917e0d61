/*
 * Ties JSON names to members: error is required, the other two are optional and each is paired
 * with its IsSet flag.
 */
#include "AccessTokenErr.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void AccessTokenErr::fields(Rules &rules, Self &o) {
  rules.required("error", o.m_Error);
  rules.optional("error_description", o.m_ErrorDescription, o.m_ErrorDescriptionIsSet);
  rules.optional("error_uri", o.m_ErrorUri, o.m_ErrorUriIsSet);
}

UDSF_MODEL_JSON(AccessTokenErr)

} // namespace org::quillfen::server::model
