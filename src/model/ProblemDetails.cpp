/*
 * Converts ProblemDetails to and from JSON with each field optional. An object with nothing to
 * write becomes null rather than {}, and both forms read back without error.
 */
#include "ProblemDetails.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void ProblemDetails::fields(Rules &rules, Self &o) {
  rules.optional("type", o.m_Type, o.m_TypeIsSet);
  rules.optional("title", o.m_Title, o.m_TitleIsSet);
  // A fractional status is cut toward zero, so 404.7 reads as 404.
  rules.optional("status", o.m_Status, o.m_StatusIsSet);
  rules.optional("detail", o.m_Detail, o.m_DetailIsSet);
  rules.optional("instance", o.m_Instance, o.m_InstanceIsSet);
  rules.optional("cause", o.m_Cause, o.m_CauseIsSet);
  // A list with entries is written even while its flag is down; an empty one needs the flag and
  // then gives [].
  rules.optionalList("invalidParams", o.m_InvalidParams, o.m_InvalidParamsIsSet);
  rules.optional("supportedFeatures", o.m_SupportedFeatures, o.m_SupportedFeaturesIsSet);
  rules.optional("targetScp", o.m_TargetScp, o.m_TargetScpIsSet);
  rules.optional("accessTokenError", o.m_AccessTokenError, o.m_AccessTokenErrorIsSet);
  rules.optional("accessTokenRequest", o.m_AccessTokenRequest, o.m_AccessTokenRequestIsSet);
  rules.optional("nrfId", o.m_NrfId, o.m_NrfIdIsSet);
}

UDSF_MODEL_JSON(ProblemDetails)

} // namespace org::quillfen::server::model
