#include "RecordOperation.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

UDSF_VALUELESS_ENUMERATION_JSON(RecordOperation)

}  // namespace org::quillfen::server::model
