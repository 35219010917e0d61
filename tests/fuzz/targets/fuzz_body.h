#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

// What a request handler does with a body: strict parse, then the model's
// from_json. Only the JSON library's errors are expected (they become 400);
// anything else escaping is a finding, and so is a written object that does
// not read back to the same writing.
namespace udsf_fuzz {

template <typename Body> int read_body(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  try {
    Body body;
    nlohmann::json::parse(text, nullptr, true, false).get_to(body);

    const nlohmann::json written = body;
    Body again;
    nlohmann::json::parse(written.dump()).get_to(again);
    if (nlohmann::json(again) != written) {
      std::fprintf(stderr, "written object does not read back the same: %s\n",
                   written.dump().c_str());
      std::abort();
    }
  } catch (const nlohmann::json::exception &) {
  }
  return 0;
}

} // namespace udsf_fuzz
