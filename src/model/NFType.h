#pragma once

#include "ValuelessEnumeration.h"

namespace org::quillfen::server::model {

// The type of a network function.
UDSF_VALUELESS_ENUMERATION(NFType)

} // namespace org::quillfen::server::model
