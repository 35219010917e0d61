#pragma once

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"
#include "NotificationDescription.h"
#include "RecordMeta.h"

namespace org::quillfen::server::model {

// The content of a notification about a record. "blocks" has no value type: only its flag exists,
// and nothing sets it.
class RecordNotification {
  UDSF_MODEL_CLASS(RecordNotification)

  NotificationDescription getDescriptor() const { return m_Descriptor; }
  void setDescriptor(const NotificationDescription &value) { m_Descriptor = value; }

  RecordMeta getMeta() const { return m_Meta; }
  void setMeta(const RecordMeta &value) { m_Meta = value; }

  bool blocksIsSet() const { return m_BlocksIsSet; }
  void unsetBlocks() { m_BlocksIsSet = false; }

private:
  NotificationDescription m_Descriptor;
  RecordMeta m_Meta;
  bool m_BlocksIsSet = false;
};

void to_json(nlohmann::json &j, const RecordNotification &o);
void from_json(const nlohmann::json &j, RecordNotification &o);

} // namespace org::quillfen::server::model
