/*
 * Ties the two optional ids to their JSON names; neither is required, so both may be missing.
 */
#include "ClientId.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void ClientId::fields(Rules &rules, Self &o) {
  rules.optional("nfId", o.m_NfId, o.m_NfIdIsSet);
  rules.optional("nfSetId", o.m_NfSetId, o.m_NfSetIdIsSet);
}

UDSF_MODEL_JSON(ClientId)

} // namespace org::quillfen::server::model
