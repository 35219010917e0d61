/*
 * Has the macro supply JSON conversions for an operator type without fields.
 */
#include "ComparisonOperator.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

UDSF_MODEL_WITHOUT_FIELDS_JSON(ComparisonOperator)

} // namespace org::quillfen::server::model
