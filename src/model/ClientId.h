/*
 * Names a client by an NF id, an NF set id, both or neither. The two flags are independent, and
 * nothing in the setters makes one id exclude the other.
 */
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"

namespace org::quillfen::server::model {

// Identifies the NF that subscribes.
class ClientId {
  UDSF_MODEL_CLASS(ClientId)

  std::string getNfId() const { return m_NfId; }
  void setNfId(const std::string &value) {
    m_NfId = value;
    m_NfIdIsSet = true;
  }
  bool nfIdIsSet() const { return m_NfIdIsSet; }
  // Lowers the flag but keeps the text, so getNfId still returns the old id.
  void unsetNfId() { m_NfIdIsSet = false; }

  std::string getNfSetId() const { return m_NfSetId; }
  void setNfSetId(const std::string &value) {
    m_NfSetId = value;
    m_NfSetIdIsSet = true;
  }
  bool nfSetIdIsSet() const { return m_NfSetIdIsSet; }
  void unsetNfSetId() { m_NfSetIdIsSet = false; }

private:
  std::string m_NfId;
  bool m_NfIdIsSet = false;
  std::string m_NfSetId;
  bool m_NfSetIdIsSet = false;
};

void to_json(nlohmann::json &j, const ClientId &o);
void from_json(const nlohmann::json &j, ClientId &o);

} // namespace org::quillfen::server::model
