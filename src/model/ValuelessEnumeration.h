#pragma once

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"

// Declares one of the 3GPP enumeration classes that carry no value in this
// server: a model class without fields, so it is written as null, reading
// accepts any JSON value and keeps nothing of it, and copying copies nothing.
#define UDSF_VALUELESS_ENUMERATION(Name)                                                           \
  class Name {                                                                                     \
    UDSF_MODEL_CLASS(Name)                                                                         \
  };                                                                                               \
                                                                                                   \
  void to_json(nlohmann::json &j, const Name &o);                                                  \
  void from_json(const nlohmann::json &j, Name &o);
