#pragma once

#include "ValuelessEnumeration.h"

namespace org::quillfen::server::model {

// An operation on a record that a subscription or notification names.
UDSF_VALUELESS_ENUMERATION(RecordOperation)

} // namespace org::quillfen::server::model
