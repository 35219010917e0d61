/*
 * Holds two strings, mcc and mnc, that are both written in any case and both needed on reading.
 */
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"

namespace org::quillfen::server::model {

// A PLMN identity.
class PlmnId {
  UDSF_MODEL_CLASS(PlmnId)

  std::string getMcc() const { return m_Mcc; }
  void setMcc(const std::string &value) { m_Mcc = value; }

  std::string getMnc() const { return m_Mnc; }
  void setMnc(const std::string &value) { m_Mnc = value; }

private:
  std::string m_Mcc;
  // Text, not a number: "01" keeps its leading zero, and a JSON number here fails to read.
  std::string m_Mnc;
};

void to_json(nlohmann::json &j, const PlmnId &o);
void from_json(const nlohmann::json &j, PlmnId &o);

} // namespace org::quillfen::server::model
