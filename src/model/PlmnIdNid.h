/*
 * Holds the same mcc and mnc pair as PlmnId, without deriving from it, plus an optional nid. The
 * nid has a flag raised by its setter or by a read that finds the key; while it is down, the
 * output has just two keys.
 */
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"

namespace org::quillfen::server::model {

// A PLMN identity with a network identifier.
class PlmnIdNid {
  UDSF_MODEL_CLASS(PlmnIdNid)

  std::string getMcc() const { return m_Mcc; }
  void setMcc(const std::string &value) { m_Mcc = value; }

  std::string getMnc() const { return m_Mnc; }
  void setMnc(const std::string &value) { m_Mnc = value; }

  std::string getNid() const { return m_Nid; }
  void setNid(const std::string &value) {
    m_Nid = value;
    m_NidIsSet = true;
  }
  bool nidIsSet() const { return m_NidIsSet; }
  // Keeps the text, so getNid() still returns the former value.
  void unsetNid() { m_NidIsSet = false; }

private:
  std::string m_Mcc;
  std::string m_Mnc;
  std::string m_Nid;
  bool m_NidIsSet = false;
};

void to_json(nlohmann::json &j, const PlmnIdNid &o);
void from_json(const nlohmann::json &j, PlmnIdNid &o);

} // namespace org::quillfen::server::model
