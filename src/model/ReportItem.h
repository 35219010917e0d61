/*
 * Pairs a mandatory path with an optional reason, whose flag tells an absent reason from an empty
 * one.
 */
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"

namespace org::quillfen::server::model {

// One line of a patch report.
class ReportItem {
  UDSF_MODEL_CLASS(ReportItem)

  std::string getPath() const { return m_Path; }
  void setPath(const std::string &value) { m_Path = value; }

  std::string getReason() const { return m_Reason; }
  void setReason(const std::string &value) {
    m_Reason = value;
    m_ReasonIsSet = true;
  }
  bool reasonIsSet() const { return m_ReasonIsSet; }
  // The text survives, but setReason() is needed to have it written again.
  void unsetReason() { m_ReasonIsSet = false; }

private:
  std::string m_Path;
  std::string m_Reason;
  bool m_ReasonIsSet = false;
};

// PatchResult relies on this pair to convert its vector element by element.
void to_json(nlohmann::json &j, const ReportItem &o);
void from_json(const nlohmann::json &j, ReportItem &o);

} // namespace org::quillfen::server::model
