#include "Inline_response_200.h"

#include "ModelJson.h"

namespace org::quillfen::server::model {

template <typename Rules, typename Self>
void Inline_response_200::fields(Rules&, Self&) {}

UDSF_MODEL_JSON(Inline_response_200)

}  // namespace org::quillfen::server::model
