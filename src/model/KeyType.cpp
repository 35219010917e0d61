/*
 * Gives KeyType a JSON pair that writes null and accepts any input.
 */
#include "KeyType.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

UDSF_MODEL_WITHOUT_FIELDS_JSON(KeyType)

} // namespace org::quillfen::server::model
