/*
 * Converts RecordSearchResult to and from JSON.
 */
#include "RecordSearchResult.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self> void RecordSearchResult::fields(Rules &rules, Self &o) {
  // A count of 3.9 reads as 3; an absent count throws.
  rules.required("count", o.m_Count);
  // An empty list is written only if it was set or read.
  rules.optionalList("references", o.m_References, o.m_ReferencesIsSet);
  rules.optional("supportedFeatures", o.m_SupportedFeatures, o.m_SupportedFeaturesIsSet);
}

UDSF_MODEL_JSON(RecordSearchResult)

} // namespace org::quillfen::server::model
