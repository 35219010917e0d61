#include "NFType.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

UDSF_VALUELESS_ENUMERATION_JSON(NFType)

}  // namespace org::quillfen::server::model
