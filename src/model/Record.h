#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"
#include "RecordMeta.h"

namespace org::quillfen::server::model {

// The body of a record write: its meta part and its blocks.
class Record {
  UDSF_MODEL_CLASS(Record)

  RecordMeta getMeta() const { return m_Meta; }
  void setMeta(const RecordMeta &value) { m_Meta = value; }

  // The one list getter that hands out a copy.
  std::vector<std::map<std::string, std::string>> getBlocks() const { return m_Blocks; }
  void setBlocks(const std::vector<std::map<std::string, std::string>> &value) {
    m_Blocks = value;
    m_BlocksIsSet = true;
  }
  bool blocksIsSet() const { return m_BlocksIsSet; }
  void unsetBlocks() { m_BlocksIsSet = false; }

private:
  RecordMeta m_Meta;
  std::vector<std::map<std::string, std::string>> m_Blocks;
  bool m_BlocksIsSet = false;
};

void to_json(nlohmann::json &j, const Record &o);
void from_json(const nlohmann::json &j, Record &o);

} // namespace org::quillfen::server::model
