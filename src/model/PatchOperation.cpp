#include "PatchOperation.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

UDSF_VALUELESS_ENUMERATION_JSON(PatchOperation)

}  // namespace org::quillfen::server::model
