/*
 * Feeds arbitrary bytes as text to fromStringValue for each target type and aborts when a result
 * breaks the expected rules. Each conversion goes through convert, which checks that a failure
 * leaves the target alone. Strings and bools are compared with the text itself, integers with
 * strtol. For float and double only the rules inside convert are checked.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Helpers.h"

namespace {

using org::quillfen::server::helpers::fromStringValue;

[[noreturn]] void fail(const char *what, const std::string &text) {
  std::fprintf(stderr, "%s for the text of %zu bytes\n", what, text.size());
  std::abort();
}

// Leaves the target alone on failure; a number that does not fit may throw
// std::out_of_range on purpose (the handler turns it into 500 "stoi").
template <typename T> bool convert(const std::string &text, T &value, const T sentinel) {
  value = sentinel;
  bool ok = false;
  try {
    ok = fromStringValue(text, value);
  } catch (const std::out_of_range &) {
    value = sentinel;
    return false;
  }
  if (!ok && !(value == sentinel)) fail("a failed conversion changed the target", text);
  return ok;
}

// The integer forms must agree with the C library that std::sto* stand on.
template <typename T> void check_integer(const std::string &text, long min, long max) {
  T value{};
  const bool ok = convert<T>(text, value, T{42});
  // strtol reports overflow through errno and never clears it, so an old ERANGE would be taken for
  // this call's.
  errno = 0;
  char *end = nullptr;
  const long expected = std::strtol(text.c_str(), &end, 10);
  // The end pointer stays at the start when no number was read. For "12abc" it moves on by two.
  const bool parsed = end != text.c_str();
  const bool fits = errno != ERANGE && expected >= min && expected <= max;
  if (ok != (parsed && fits)) fail("integer conversion disagrees on success", text);
  if (ok && value != static_cast<T>(expected)) fail("integer conversion gave another number", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);

  std::string s;
  if (!convert<std::string>(text, s, "sentinel") || s != text) fail("string conversion", text);

  bool b = false;
  const bool is_bool = convert<bool>(text, b, false);
  if (is_bool != (text == "true" || text == "false") || (is_bool && b != (text == "true")))
    fail("bool conversion", text);

  check_integer<int>(text, INT_MIN, INT_MAX);
  check_integer<long>(text, LONG_MIN, LONG_MAX);

  float f = 0;
  convert<float>(text, f, 1.5f);
  double d = 0;
  convert<double>(text, d, 2.5);
  return 0;
}
