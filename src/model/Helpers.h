#pragma once

#include <string>

namespace org::quillfen::server::helpers {

// Query values arrive as text. Each fromStringValue returns false and leaves
// the target untouched when the text holds no value of the target type; a
// number that does not fit raises std::out_of_range ("stoi", "stol", "stof",
// "stod") for the caller to answer.
bool fromStringValue(const std::string &inStr, std::string &value);
bool fromStringValue(const std::string &inStr, int &value);
bool fromStringValue(const std::string &inStr, long &value);
bool fromStringValue(const std::string &inStr, bool &value);
bool fromStringValue(const std::string &inStr, float &value);
bool fromStringValue(const std::string &inStr, double &value);

std::string toStringValue(const std::string &value);
std::string toStringValue(const int &value);
std::string toStringValue(const long &value);
std::string toStringValue(const bool &value);
std::string toStringValue(const float &value);
std::string toStringValue(const double &value);

} // namespace org::quillfen::server::helpers
