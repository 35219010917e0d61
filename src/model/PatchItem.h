/*
 * Models a patch step with a mandatory operation and path, an optional from string and a flag for
 * the value key. Reading a step and writing it again drops the value, since no member stores it.
 */
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"
#include "PatchOperation.h"

namespace org::quillfen::server::model {

// One step of a JSON patch. Its "value" is kept only as whether the key was there.
class PatchItem {
  UDSF_MODEL_CLASS(PatchItem)

  PatchOperation getOp() const { return m_Op; }
  void setOp(const PatchOperation &value) { m_Op = value; }

  std::string getPath() const { return m_Path; }
  void setPath(const std::string &value) { m_Path = value; }

  std::string getFrom() const { return m_From; }
  void setFrom(const std::string &value) {
    m_From = value;
    m_FromIsSet = true;
  }
  bool fromIsSet() const { return m_FromIsSet; }
  void unsetFrom() { m_FromIsSet = false; }

  // True after reading a step that has the key. No setter raises the flag, so a step built by
  // setters alone reports false.
  bool valueIsSet() const { return m_ValueIsSet; }
  void unsetValue() { m_ValueIsSet = false; }

private:
  PatchOperation m_Op;
  std::string m_Path;
  std::string m_From;
  bool m_FromIsSet = false;
  bool m_ValueIsSet = false;
};

void to_json(nlohmann::json &j, const PatchItem &o);
void from_json(const nlohmann::json &j, PatchItem &o);

} // namespace org::quillfen::server::model
