/*
 * Holds a slice identifier whose number is a plain value and whose sd text is optional. A flag
 * beside the text tells an unset sd from an empty one.
 */
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"

namespace org::quillfen::server::model {

// An S-NSSAI: slice/service type and slice differentiator.
class Snssai {
  UDSF_MODEL_CLASS(Snssai)

  int getSst() const { return m_Sst; }
  void setSst(int value) { m_Sst = value; }

  std::string getSd() const { return m_Sd; }
  void setSd(const std::string &value) {
    m_Sd = value;
    m_SdIsSet = true;
  }
  bool sdIsSet() const { return m_SdIsSet; }
  // The text itself stays, so getSd is meaningful only while sdIsSet returns true.
  void unsetSd() { m_SdIsSet = false; }

private:
  int m_Sst = 0;
  std::string m_Sd;
  bool m_SdIsSet = false;
};

void to_json(nlohmann::json &j, const Snssai &o);
void from_json(const nlohmann::json &j, Snssai &o);

} // namespace org::quillfen::server::model
