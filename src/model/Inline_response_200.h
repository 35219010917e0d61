#pragma once

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"

namespace org::quillfen::server::model {

// A reply body type whose only member, "blocks", has no value type: only its flag exists, and
// nothing sets it.
class Inline_response_200 {
  UDSF_MODEL_CLASS(Inline_response_200)

  bool blocksIsSet() const { return m_BlocksIsSet; }
  void unsetBlocks() { m_BlocksIsSet = false; }

private:
  bool m_BlocksIsSet = false;
};

void to_json(nlohmann::json &j, const Inline_response_200 &o);
void from_json(const nlohmann::json &j, Inline_response_200 &o);

} // namespace org::quillfen::server::model
