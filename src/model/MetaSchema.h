#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"
#include "TagType.h"

namespace org::quillfen::server::model {

// The body of a meta-schema write: an identifier and the tag descriptions.
class MetaSchema {
  UDSF_MODEL_CLASS(MetaSchema)

  std::string getSchemaId() const { return m_SchemaId; }
  void setSchemaId(const std::string &value) { m_SchemaId = value; }

  std::vector<TagType> &getMetaTags() { return m_MetaTags; }
  void setMetaTags(const std::vector<TagType> &value) { m_MetaTags = value; }

private:
  std::string m_SchemaId;
  std::vector<TagType> m_MetaTags;
};

void to_json(nlohmann::json &j, const MetaSchema &o);
void from_json(const nlohmann::json &j, MetaSchema &o);

} // namespace org::quillfen::server::model
