/*
 * Pairs a parameter's name with an optional reason, whose flag tells a missing reason from an
 * empty one.
 */
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"

namespace org::quillfen::server::model {

// One request parameter that was wrong, and why.
class InvalidParam {
  UDSF_MODEL_CLASS(InvalidParam)

  std::string getParam() const { return m_Param; }
  void setParam(const std::string &value) { m_Param = value; }

  std::string getReason() const { return m_Reason; }
  void setReason(const std::string &value) {
    m_Reason = value;
    m_ReasonIsSet = true;
  }
  bool reasonIsSet() const { return m_ReasonIsSet; }
  // The text remains stored, so check reasonIsSet before using getReason.
  void unsetReason() { m_ReasonIsSet = false; }

private:
  // Required and without a flag, so it must be set before the object is sent.
  std::string m_Param;
  std::string m_Reason;
  bool m_ReasonIsSet = false;
};

void to_json(nlohmann::json &j, const InvalidParam &o);
void from_json(const nlohmann::json &j, InvalidParam &o);

} // namespace org::quillfen::server::model
