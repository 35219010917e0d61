#include "ComparisonOperator.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

UDSF_VALUELESS_ENUMERATION_JSON(ComparisonOperator)

}  // namespace org::quillfen::server::model
