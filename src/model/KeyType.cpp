#include "KeyType.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

UDSF_VALUELESS_ENUMERATION_JSON(KeyType)

}  // namespace org::quillfen::server::model
