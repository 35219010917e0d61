/*
 * Converts RecordOperation to null, and from any JSON value without looking at it.
 */
#include "RecordOperation.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

UDSF_MODEL_WITHOUT_FIELDS_JSON(RecordOperation)

} // namespace org::quillfen::server::model
