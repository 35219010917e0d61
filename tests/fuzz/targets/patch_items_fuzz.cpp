#include <vector>

#include "PatchItem.h"
#include "fuzz_body.h"

// A patch body is a JSON array of patch items.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return udsf_fuzz::read_body<std::vector<org::quillfen::server::model::PatchItem>>(data, size);
}
