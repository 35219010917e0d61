#pragma once

#include "ValuelessEnumeration.h"

namespace org::quillfen::server::model {

// The key type of a tag description.
UDSF_VALUELESS_ENUMERATION(KeyType)

} // namespace org::quillfen::server::model
