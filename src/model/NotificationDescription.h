/*
 * Holds a record reference, an operation and an optional subscription id that travel as one JSON
 * object. The id is paired with a flag, raised by its setter or by a read that finds the key, and
 * the id is written only while the flag is up. The other two members have no flag and are always
 * written.
 */
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"
#include "RecordOperation.h"

namespace org::quillfen::server::model {

// Tells which record a notification is about and what happened to it.
class NotificationDescription {
  UDSF_MODEL_CLASS(NotificationDescription)

  std::string getRecordRef() const { return m_RecordRef; }
  void setRecordRef(const std::string &value) { m_RecordRef = value; }

  RecordOperation getOperationType() const { return m_OperationType; }
  void setOperationType(const RecordOperation &value) { m_OperationType = value; }

  std::string getSubscriptionId() const { return m_SubscriptionId; }
  void setSubscriptionId(const std::string &value) {
    m_SubscriptionId = value;
    m_SubscriptionIdIsSet = true;
  }
  bool subscriptionIdIsSet() const { return m_SubscriptionIdIsSet; }
  // The old id stays stored and readable; it is just no longer written.
  void unsetSubscriptionId() { m_SubscriptionIdIsSet = false; }

private:
  std::string m_RecordRef;
  RecordOperation m_OperationType;
  std::string m_SubscriptionId;
  bool m_SubscriptionIdIsSet = false;
};

void to_json(nlohmann::json &j, const NotificationDescription &o);
void from_json(const nlohmann::json &j, NotificationDescription &o);

} // namespace org::quillfen::server::model
