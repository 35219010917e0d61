/*
 * Carries a count, a list of references and optional supported features. The count is stored on
 * its own and not derived from the list, so keeping the two in step is up to the caller.
 * References can be filled through their getter, and are then written even if referencesIsSet() is
 * false.
 */
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"

namespace org::quillfen::server::model {

// The result of a record search.
class RecordSearchResult {
  UDSF_MODEL_CLASS(RecordSearchResult)

  int getCount() const { return m_Count; }
  void setCount(int value) { m_Count = value; }

  std::vector<std::string> &getReferences() { return m_References; }
  void setReferences(const std::vector<std::string> &value) {
    m_References = value;
    m_ReferencesIsSet = true;
  }
  bool referencesIsSet() const { return m_ReferencesIsSet; }
  // A non-empty list is still written afterwards; only an empty one disappears.
  void unsetReferences() { m_ReferencesIsSet = false; }

  std::string getSupportedFeatures() const { return m_SupportedFeatures; }
  void setSupportedFeatures(const std::string &value) {
    m_SupportedFeatures = value;
    m_SupportedFeaturesIsSet = true;
  }
  bool supportedFeaturesIsSet() const { return m_SupportedFeaturesIsSet; }
  void unsetSupportedFeatures() { m_SupportedFeaturesIsSet = false; }

private:
  // Written as 0 when never set, because the key is mandatory.
  int m_Count = 0;
  std::vector<std::string> m_References;
  bool m_ReferencesIsSet = false;
  std::string m_SupportedFeatures;
  bool m_SupportedFeaturesIsSet = false;
};

void to_json(nlohmann::json &j, const RecordSearchResult &o);
void from_json(const nlohmann::json &j, RecordSearchResult &o);

} // namespace org::quillfen::server::model
