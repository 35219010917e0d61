/*
 * Describes a tag by name and key type, with two optional booleans. Each boolean is paired with a
 * flag, giving three states: unset, set to false and set to true.
 */
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "KeyType.h"
#include "ModelClass.h"

namespace org::quillfen::server::model {

// One tag description of a meta-schema.
class TagType {
  UDSF_MODEL_CLASS(TagType)

  std::string getTagName() const { return m_TagName; }
  void setTagName(const std::string &value) { m_TagName = value; }

  KeyType getKeyType() const { return m_KeyType; }
  void setKeyType(const KeyType &value) { m_KeyType = value; }

  // Returns false both when sort was set to false and when it was never set; sortIsSet tells the
  // two apart.
  bool isSort() const { return m_Sort; }
  void setSort(bool value) {
    m_Sort = value;
    m_SortIsSet = true;
  }
  bool sortIsSet() const { return m_SortIsSet; }
  void unsetSort() { m_SortIsSet = false; }

  bool isPresence() const { return m_Presence; }
  void setPresence(bool value) {
    m_Presence = value;
    m_PresenceIsSet = true;
  }
  bool presenceIsSet() const { return m_PresenceIsSet; }
  // Leaves m_Presence as it was, so isPresence can still return true after this call.
  void unsetPresence() { m_PresenceIsSet = false; }

private:
  std::string m_TagName;
  KeyType m_KeyType;
  bool m_Sort = false;
  bool m_SortIsSet = false;
  bool m_Presence = false;
  bool m_PresenceIsSet = false;
};

void to_json(nlohmann::json &j, const TagType &o);
void from_json(const nlohmann::json &j, TagType &o);

} // namespace org::quillfen::server::model
