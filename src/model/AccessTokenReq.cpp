/*
 * Lists the JSON names of a token request beside the members that hold them, for the conversion
 * code to work through.
 */
#include "AccessTokenReq.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

// Self is a template parameter, so the same list can serve a const object as well as one being
// filled. A new member needs its line here or it stays out of the JSON.
template <typename Rules, typename Self> void AccessTokenReq::fields(Rules &rules, Self &o) {
  rules.required("grant_type", o.m_GrantType);
  rules.required("nfInstanceId", o.m_NfInstanceId);
  rules.optional("nfType", o.m_NfType, o.m_NfTypeIsSet);
  rules.optional("targetNfType", o.m_TargetNfType, o.m_TargetNfTypeIsSet);
  // Together with grant_type and nfInstanceId this is required, so it has no flag to pass.
  rules.required("scope", o.m_Scope);
  rules.optional("targetNfInstanceId", o.m_TargetNfInstanceId, o.m_TargetNfInstanceIdIsSet);
  rules.optional("requesterPlmn", o.m_RequesterPlmn, o.m_RequesterPlmnIsSet);
  // Vector members go through optionalList, single values through optional.
  rules.optionalList("requesterPlmnList", o.m_RequesterPlmnList, o.m_RequesterPlmnListIsSet);
  rules.optionalList("requesterSnssaiList", o.m_RequesterSnssaiList, o.m_RequesterSnssaiListIsSet);
  rules.optional("requesterFqdn", o.m_RequesterFqdn, o.m_RequesterFqdnIsSet);
  rules.optionalList("requesterSnpnList", o.m_RequesterSnpnList, o.m_RequesterSnpnListIsSet);
  rules.optional("targetPlmn", o.m_TargetPlmn, o.m_TargetPlmnIsSet);
  rules.optionalList("targetSnssaiList", o.m_TargetSnssaiList, o.m_TargetSnssaiListIsSet);
  rules.optionalList("targetNsiList", o.m_TargetNsiList, o.m_TargetNsiListIsSet);
  rules.optional("targetNfSetId", o.m_TargetNfSetId, o.m_TargetNfSetIdIsSet);
  rules.optional("targetNfServiceSetId", o.m_TargetNfServiceSetId, o.m_TargetNfServiceSetIdIsSet);
  rules.optional("hnrfAccessTokenUri", o.m_HnrfAccessTokenUri, o.m_HnrfAccessTokenUriIsSet);
}

UDSF_MODEL_JSON(AccessTokenReq)

} // namespace org::quillfen::server::model
