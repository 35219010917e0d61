#pragma once

// What every model class has, whatever its fields: default construction to
// the field defaults, member-wise copying, a virtual destructor, the empty
// validate(), and a private list of its fields that the JSON rules of
// ModelJson.h walk. Put first in the class body.
#define UDSF_MODEL_CLASS(Name)                                                                     \
public:                                                                                            \
  Name() = default;                                                                                \
  Name(const Name &) = default;                                                                    \
  Name &operator=(const Name &) = default;                                                         \
  virtual ~Name() = default;                                                                       \
                                                                                                   \
  void validate() {}                                                                               \
                                                                                                   \
private:                                                                                           \
  friend struct FieldAccess;                                                                       \
  template <typename Rules, typename Self> static void fields(Rules &rules, Self &o);              \
                                                                                                   \
public:
