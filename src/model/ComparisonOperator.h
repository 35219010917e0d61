#pragma once

#include "ValuelessEnumeration.h"

namespace org::quillfen::server::model {

// The operator of a search comparison.
UDSF_VALUELESS_ENUMERATION(ComparisonOperator)

} // namespace org::quillfen::server::model
