#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace model_test {

// A row's way into one model type: read the text into a default object and
// give back its written text, or "error: " and the library's message.
using ReadFn = std::string (*)(const std::string &text);
// The same over several texts read one after the other into one object;
// every error is noted and the object's final writing ends the result.
using ReadManyFn = std::string (*)(const std::vector<std::string> &texts);

template <typename T> std::string readInto(T &object, const std::string &text) {
  try {
    nlohmann::json::parse(text).get_to(object);
  } catch (const nlohmann::json::exception &e) {
    return std::string("error: ") + e.what();
  }
  return "";
}

template <typename T> std::string readThenWrite(const std::string &text) {
  T object;
  const std::string error = readInto(object, text);
  return error.empty() ? nlohmann::json(object).dump() : error;
}

template <typename T> std::string readManyThenWrite(const std::vector<std::string> &texts) {
  T object;
  std::string result;
  for (const auto &text : texts) {
    const std::string error = readInto(object, text);
    if (!error.empty()) {
      result += error + " | ";
    }
  }
  return result + nlohmann::json(object).dump();
}

template <typename T> std::string writeDefault() { return nlohmann::json(T{}).dump(); }

} // namespace model_test
