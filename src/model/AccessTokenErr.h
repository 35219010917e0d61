/*
 * Holds an error code with an optional description and URI. Each optional text has a flag beside
 * it that tells a missing value from an empty one.
 */
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"

namespace org::quillfen::server::model {

// The error answer to an access-token request.
class AccessTokenErr {
  UDSF_MODEL_CLASS(AccessTokenErr)

  std::string getError() const { return m_Error; }
  void setError(const std::string &value) { m_Error = value; }

  std::string getErrorDescription() const { return m_ErrorDescription; }
  void setErrorDescription(const std::string &value) {
    // Value and flag change together, so even an empty description counts as set.
    m_ErrorDescription = value;
    m_ErrorDescriptionIsSet = true;
  }
  bool errorDescriptionIsSet() const { return m_ErrorDescriptionIsSet; }
  // Clears only the flag: the getter still returns the old text, so ask errorDescriptionIsSet
  // first.
  void unsetError_description() { m_ErrorDescriptionIsSet = false; }

  std::string getErrorUri() const { return m_ErrorUri; }
  void setErrorUri(const std::string &value) {
    m_ErrorUri = value;
    m_ErrorUriIsSet = true;
  }
  bool errorUriIsSet() const { return m_ErrorUriIsSet; }
  void unsetError_uri() { m_ErrorUriIsSet = false; }

private:
  // Has no flag, so an empty string looks the same as never set.
  std::string m_Error;
  std::string m_ErrorDescription;
  bool m_ErrorDescriptionIsSet = false;
  std::string m_ErrorUri;
  bool m_ErrorUriIsSet = false;
};

void to_json(nlohmann::json &j, const AccessTokenErr &o);
void from_json(const nlohmann::json &j, AccessTokenErr &o);

} // namespace org::quillfen::server::model
