#include "ConditionOperator.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

UDSF_VALUELESS_ENUMERATION_JSON(ConditionOperator)

}  // namespace org::quillfen::server::model
