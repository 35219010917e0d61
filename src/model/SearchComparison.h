#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ComparisonOperator.h"

namespace org::quillfen::server::model {

// A search comparison on its own.
class SearchComparison {
public:
    SearchComparison() = default;
    SearchComparison(const SearchComparison&) = default;
    SearchComparison& operator=(const SearchComparison&) = default;
    virtual ~SearchComparison() = default;

    void validate() {}

    ComparisonOperator getOp() const { return m_Op; }
    void setOp(const ComparisonOperator& value) { m_Op = value; }

    std::string getTag() const { return m_Tag; }
    void setTag(const std::string& value) { m_Tag = value; }

    std::string getValue() const { return m_Value; }
    void setValue(const std::string& value) { m_Value = value; }

private:
    friend struct FieldAccess;
    template <typename Rules, typename Self>
    static void fields(Rules& rules, Self& o);

    ComparisonOperator m_Op;
    std::string m_Tag;
    std::string m_Value;
};

void to_json(nlohmann::json& j, const SearchComparison& o);
void from_json(const nlohmann::json& j, SearchComparison& o);

}  // namespace org::quillfen::server::model
