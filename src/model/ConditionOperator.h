#pragma once

#include "ValuelessEnumeration.h"

namespace org::quillfen::server::model {

// The operator of a search condition.
UDSF_VALUELESS_ENUMERATION(ConditionOperator)

} // namespace org::quillfen::server::model
