/*
 * Supplies JSON conversions through the macro for a type without fields.
 */
#include "ConditionOperator.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

UDSF_MODEL_WITHOUT_FIELDS_JSON(ConditionOperator)

} // namespace org::quillfen::server::model
