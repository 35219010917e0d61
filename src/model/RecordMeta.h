/*
 * Holds three optional pieces of a record's meta data, each with its own presence flag. The time
 * to live and the callback reference are written only while flagged; tags are also written when
 * the map holds something, because getTags() lets callers fill it in place. Repeated values in a
 * tag's JSON array collapse on reading, since they land in a set.
 */
#pragma once

#include <map>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"

namespace org::quillfen::server::model {

// The meta part of a record: time to live, callback reference and tags.
class RecordMeta {
  UDSF_MODEL_CLASS(RecordMeta)

  std::string getTtl() const { return m_Ttl; }
  void setTtl(const std::string &value) {
    m_Ttl = value;
    m_TtlIsSet = true;
  }
  bool ttlIsSet() const { return m_TtlIsSet; }
  void unsetTtl() { m_TtlIsSet = false; }

  std::string getCallbackReference() const { return m_CallbackReference; }
  void setCallbackReference(const std::string &value) {
    m_CallbackReference = value;
    m_CallbackReferenceIsSet = true;
  }
  bool callbackReferenceIsSet() const { return m_CallbackReferenceIsSet; }
  void unsetCallbackReference() { m_CallbackReferenceIsSet = false; }

  // Using [] on the returned map creates a missing tag, and that alone is enough to have the tags
  // key written.
  std::map<std::string, std::set<std::string>> &getTags() { return m_Tags; }
  void setTags(const std::map<std::string, std::set<std::string>> &value) {
    m_Tags = value;
    m_TagsIsSet = true;
  }
  bool tagsIsSet() const { return m_TagsIsSet; }
  // Lowers the flag without emptying the map, so filled tags are still written.
  void unsetTags() { m_TagsIsSet = false; }

private:
  std::string m_Ttl;
  bool m_TtlIsSet = false;
  std::string m_CallbackReference;
  bool m_CallbackReferenceIsSet = false;
  std::map<std::string, std::set<std::string>> m_Tags;
  bool m_TagsIsSet = false;
};

void to_json(nlohmann::json &j, const RecordMeta &o);
void from_json(const nlohmann::json &j, RecordMeta &o);

} // namespace org::quillfen::server::model
