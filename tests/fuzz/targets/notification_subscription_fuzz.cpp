/*
 * Runs a notification subscription body through read_body's parse and write-back check.
 */
#include "NotificationSubscription.h"
#include "fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return udsf_fuzz::read_body<org::quillfen::server::model::NotificationSubscription>(data, size);
}
