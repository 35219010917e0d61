/*
 * Supplies JSON conversions through the macro, with no field listed.
 */
#include "Inline_response_200.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

UDSF_MODEL_WITHOUT_FIELDS_JSON(Inline_response_200)

} // namespace org::quillfen::server::model
