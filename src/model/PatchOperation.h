#pragma once

#include "ValuelessEnumeration.h"

namespace org::quillfen::server::model {

// The kind of a patch step.
UDSF_VALUELESS_ENUMERATION(PatchOperation)

} // namespace org::quillfen::server::model
