/*
 * Holds a condition operator together with an optional schema id. Presence of the id is tracked in
 * a flag beside the text, because an empty string is also a value that can be set.
 */
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ConditionOperator.h"
#include "ModelClass.h"

namespace org::quillfen::server::model {

// A search condition on its own.
class SearchCondition {
  UDSF_MODEL_CLASS(SearchCondition)

  ConditionOperator getCond() const { return m_Cond; }
  void setCond(const ConditionOperator &value) { m_Cond = value; }

  std::string getSchemaId() const { return m_SchemaId; }
  void setSchemaId(const std::string &value) {
    m_SchemaId = value;
    m_SchemaIdIsSet = true;
  }
  bool schemaIdIsSet() const { return m_SchemaIdIsSet; }
  // Clears just the flag; getSchemaId still returns the old text, so check schemaIdIsSet first.
  void unsetSchemaId() { m_SchemaIdIsSet = false; }

private:
  ConditionOperator m_Cond;
  std::string m_SchemaId;
  bool m_SchemaIdIsSet = false;
};

void to_json(nlohmann::json &j, const SearchCondition &o);
void from_json(const nlohmann::json &j, SearchCondition &o);

} // namespace org::quillfen::server::model
