/*
 * Holds an operator, a tag and a value, with no flags because all three are mandatory. Nothing
 * tells an untouched string from one set to empty, and a default-built object is written with all
 * three keys.
 */
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ComparisonOperator.h"
#include "ModelClass.h"

namespace org::quillfen::server::model {

// A search comparison on its own.
class SearchComparison {
  UDSF_MODEL_CLASS(SearchComparison)

  ComparisonOperator getOp() const { return m_Op; }
  void setOp(const ComparisonOperator &value) { m_Op = value; }

  std::string getTag() const { return m_Tag; }
  void setTag(const std::string &value) { m_Tag = value; }

  std::string getValue() const { return m_Value; }
  void setValue(const std::string &value) { m_Value = value; }

private:
  ComparisonOperator m_Op;
  std::string m_Tag;
  // Kept as text: a JSON number under this key fails to read.
  std::string m_Value;
};

void to_json(nlohmann::json &j, const SearchComparison &o);
void from_json(const nlohmann::json &j, SearchComparison &o);

} // namespace org::quillfen::server::model
