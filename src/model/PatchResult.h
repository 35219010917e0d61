#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ReportItem.h"

namespace org::quillfen::server::model {

// The report of a patch.
class PatchResult {
public:
    PatchResult() = default;
    PatchResult(const PatchResult&) = default;
    PatchResult& operator=(const PatchResult&) = default;
    virtual ~PatchResult() = default;

    void validate() {}

    std::vector<ReportItem>& getReport() { return m_Report; }
    void setReport(const std::vector<ReportItem>& value) { m_Report = value; }

private:
    friend struct FieldAccess;
    template <typename Rules, typename Self>
    static void fields(Rules& rules, Self& o);

    std::vector<ReportItem> m_Report;
};

void to_json(nlohmann::json& j, const PatchResult& o);
void from_json(const nlohmann::json& j, PatchResult& o);

}  // namespace org::quillfen::server::model
