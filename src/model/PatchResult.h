/*
 * Wraps a list of report items that needs no presence flag. The getter hands out the stored list
 * itself, so callers can append in place without a setter.
 */
#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"
#include "ReportItem.h"

namespace org::quillfen::server::model {

// The report of a patch.
class PatchResult {
  UDSF_MODEL_CLASS(PatchResult)

  std::vector<ReportItem> &getReport() { return m_Report; }
  void setReport(const std::vector<ReportItem> &value) { m_Report = value; }

private:
  std::vector<ReportItem> m_Report;
};

void to_json(nlohmann::json &j, const PatchResult &o);
void from_json(const nlohmann::json &j, PatchResult &o);

} // namespace org::quillfen::server::model
