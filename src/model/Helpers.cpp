/*
 * Converts between text and basic types, with overloads chosen by the type of the target or
 * source. The number parsers share one template that sorts failures into a false return or an
 * exception.
 */
#include "Helpers.h"

#include <stdexcept>

namespace org::quillfen::server::helpers {

namespace {

// Only "no number at all" counts as not given; out_of_range goes to the caller.
template <typename T, typename Parse>
bool parseNumber(const std::string &inStr, T &value, Parse parse) {
  try {
    // The assignment happens only after parse returns, so a throw leaves value as it was. Parsing
    // stops at the first character that does not fit: "12abc" gives 12, "abc" gives false.
    value = parse(inStr);
  } catch (const std::invalid_argument &) {
    return false;
  }
  return true;
}

} // namespace

bool fromStringValue(const std::string &inStr, std::string &value) {
  value = inStr;
  return true;
}

bool fromStringValue(const std::string &inStr, int &value) {
  // The lambda is needed because std::stoi is overloaded, so its bare name would not tell the
  // template which one to use.
  return parseNumber(inStr, value, [](const std::string &s) { return std::stoi(s); });
}

bool fromStringValue(const std::string &inStr, long &value) {
  return parseNumber(inStr, value, [](const std::string &s) { return std::stol(s); });
}

// Only these exact lowercase words count; "True" and "1" return false.
bool fromStringValue(const std::string &inStr, bool &value) {
  if (inStr == "true") {
    value = true;
    return true;
  }
  if (inStr == "false") {
    value = false;
    return true;
  }
  return false;
}

bool fromStringValue(const std::string &inStr, float &value) {
  return parseNumber(inStr, value, [](const std::string &s) { return std::stof(s); });
}

bool fromStringValue(const std::string &inStr, double &value) {
  return parseNumber(inStr, value, [](const std::string &s) { return std::stod(s); });
}

std::string toStringValue(const std::string &value) { return value; }

// std::to_string formats as "%d", "%ld" and "%f".
std::string toStringValue(const int &value) { return std::to_string(value); }

std::string toStringValue(const long &value) { return std::to_string(value); }

// Gives the same words that the bool parser accepts, so the value survives a round trip.
std::string toStringValue(const bool &value) { return value ? "true" : "false"; }

// Writes six decimals, so 1.5 becomes "1.500000".
std::string toStringValue(const float &value) { return std::to_string(value); }

std::string toStringValue(const double &value) { return std::to_string(value); }

} // namespace org::quillfen::server::helpers
