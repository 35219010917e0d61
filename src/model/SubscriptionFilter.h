/*
 * Holds two independent optional lists, resource URIs and record operations, each with a flag that
 * says whether it is present. The setters copy the list and raise the flag, so an empty list can
 * still count as set.
 */
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"
#include "RecordOperation.h"

namespace org::quillfen::server::model {

// What a subscription listens to.
class SubscriptionFilter {
  UDSF_MODEL_CLASS(SubscriptionFilter)

  std::vector<std::string> &getMonitoredResourceUris() { return m_MonitoredResourceUris; }
  void setMonitoredResourceUris(const std::vector<std::string> &value) {
    m_MonitoredResourceUris = value;
    m_MonitoredResourceUrisIsSet = true;
  }
  bool monitoredResourceUrisIsSet() const { return m_MonitoredResourceUrisIsSet; }
  void unsetMonitoredResourceUris() { m_MonitoredResourceUrisIsSet = false; }

  std::vector<RecordOperation> &getOperations() { return m_Operations; }
  void setOperations(const std::vector<RecordOperation> &value) {
    m_Operations = value;
    m_OperationsIsSet = true;
  }
  bool operationsIsSet() const { return m_OperationsIsSet; }
  // Keeps the vector's elements; only the flag changes.
  void unsetOperations() { m_OperationsIsSet = false; }

private:
  std::vector<std::string> m_MonitoredResourceUris;
  bool m_MonitoredResourceUrisIsSet = false;
  std::vector<RecordOperation> m_Operations;
  bool m_OperationsIsSet = false;
};

void to_json(nlohmann::json &j, const SubscriptionFilter &o);
void from_json(const nlohmann::json &j, SubscriptionFilter &o);

} // namespace org::quillfen::server::model
