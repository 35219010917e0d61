/*
 * Models a search filter as a tree: an expression carries its own condition and comparison members
 * and owns its nested expressions by value. Just the schema id has a presence flag, which its
 * setter raises and its unset method lowers.
 */
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ComparisonOperator.h"
#include "ConditionOperator.h"
#include "ModelClass.h"

namespace org::quillfen::server::model {

// A search filter: the members of a condition and of a comparison at once, with the nested
// expressions.
class SearchExpression {
  UDSF_MODEL_CLASS(SearchExpression)

  ConditionOperator getCond() const { return m_Cond; }
  void setCond(const ConditionOperator &value) { m_Cond = value; }

  // Returns a reference into the object, so changes made through it alter this expression
  // directly; setUnits replaces the list with a copy instead.
  std::vector<SearchExpression> &getUnits() { return m_Units; }
  void setUnits(const std::vector<SearchExpression> &value) { m_Units = value; }

  std::string getSchemaId() const { return m_SchemaId; }
  void setSchemaId(const std::string &value) {
    m_SchemaId = value;
    m_SchemaIdIsSet = true;
  }
  bool schemaIdIsSet() const { return m_SchemaIdIsSet; }
  void unsetSchemaId() { m_SchemaIdIsSet = false; }

  ComparisonOperator getOp() const { return m_Op; }
  void setOp(const ComparisonOperator &value) { m_Op = value; }

  std::string getTag() const { return m_Tag; }
  void setTag(const std::string &value) { m_Tag = value; }

  std::string getValue() const { return m_Value; }
  void setValue(const std::string &value) { m_Value = value; }

private:
  ConditionOperator m_Cond;
  // A vector may name the still incomplete class as its element type, which is what lets the type
  // nest in itself.
  std::vector<SearchExpression> m_Units;
  std::string m_SchemaId;
  bool m_SchemaIdIsSet = false;
  ComparisonOperator m_Op;
  std::string m_Tag;
  std::string m_Value;
};

void to_json(nlohmann::json &j, const SearchExpression &o);
void from_json(const nlohmann::json &j, SearchExpression &o);

} // namespace org::quillfen::server::model
