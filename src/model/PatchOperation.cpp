/*
 * Converts PatchOperation to null, and from any JSON value.
 */
#include "PatchOperation.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

UDSF_MODEL_WITHOUT_FIELDS_JSON(PatchOperation)

} // namespace org::quillfen::server::model
