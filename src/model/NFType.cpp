/*
 * Gives NFType JSON conversions that carry no value: null out, anything in.
 */
#include "NFType.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

UDSF_MODEL_WITHOUT_FIELDS_JSON(NFType)

} // namespace org::quillfen::server::model
