#pragma once

// The JSON rules that every model class shares. A class lists its fields once,
// in declaration order, in a private static template `fields(rules, object)`;
// JsonWriter and JsonReader walk that list in the two directions.

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace org::quillfen::server::model {

// The library casts a floating number to int unchecked, which is undefined
// outside int's range: cut toward zero inside it, saturate at its ends.
template <typename T> void readValue(const nlohmann::json &j, T &value) { j.get_to(value); }

inline void readValue(const nlohmann::json &j, int &value) {
  if (!j.is_number_float()) {
    j.get_to(value);
    return;
  }
  const double d = j.get<double>();
  constexpr double kAboveMax = 2147483648.0; // 2^31
  if (std::isnan(d)) {
    value = 0;
  } else if (d >= kAboveMax) {
    value = std::numeric_limits<int>::max();
  } else if (d <= -kAboveMax - 1.0) {
    value = std::numeric_limits<int>::min();
  } else {
    value = static_cast<int>(d);
  }
}

// Writing starts from null, so an object that writes no key stays null.
class JsonWriter {
public:
  explicit JsonWriter(nlohmann::json &j) : m_j(j) { m_j = nullptr; }

  template <typename T> void required(const char *key, const T &value) { m_j[key] = value; }

  template <typename T> void optional(const char *key, const T &value, bool isSet) {
    if (isSet) {
      m_j[key] = value;
    }
  }

  // Lists, sets and maps filled in place leave their flag untouched, so they
  // count as given whenever they hold something.
  template <typename T> void optionalList(const char *key, const T &list, bool isSet) {
    if (isSet || !list.empty()) {
      m_j[key] = list;
    }
  }

  // A member kept only as "was the key there": it has nothing to write.
  void presenceOnly(const char *, bool) {}

private:
  nlohmann::json &m_j;
};

// Reading catches nothing: the first failing key, in declaration order, is the
// one reported, and what was read before it stays read.
class JsonReader {
public:
  explicit JsonReader(const nlohmann::json &j) : m_j(j) {}

  template <typename T> void required(const char *key, T &value) { readValue(m_j.at(key), value); }

  // An absent key leaves value and flag alone; the flag is set only once the
  // value was converted.
  template <typename T> void optional(const char *key, T &value, bool &isSet) {
    const auto it = m_j.find(key);
    if (it != m_j.end()) {
      readValue(*it, value);
      isSet = true;
    }
  }

  template <typename T> void optionalList(const char *key, T &list, bool &isSet) {
    optional(key, list, isSet);
  }

  void presenceOnly(const char *key, bool &isSet) {
    if (m_j.find(key) != m_j.end()) {
      isSet = true;
    }
  }

private:
  const nlohmann::json &m_j;
};

// The one friend of every model class: lets the rules reach the field lists.
struct FieldAccess {
  template <typename Rules, typename T> static void visit(Rules &rules, T &object) {
    std::remove_const_t<T>::fields(rules, object);
  }
};

template <typename T> void writeFields(nlohmann::json &j, const T &object) {
  JsonWriter writer(j);
  FieldAccess::visit(writer, object);
}

template <typename T> void readFields(const nlohmann::json &j, T &object) {
  JsonReader reader(j);
  FieldAccess::visit(reader, object);
}

} // namespace org::quillfen::server::model

// Defines the JSON pair of a model class in its source file.
#define UDSF_MODEL_JSON(Name)                                                                      \
  void to_json(nlohmann::json &j, const Name &o) { writeFields(j, o); }                            \
  void from_json(const nlohmann::json &j, Name &o) { readFields(j, o); }

// A class without fields writes null and reads anything: the value-less
// enumerations and the classes whose only member has no value type.
#define UDSF_MODEL_WITHOUT_FIELDS_JSON(Name)                                                       \
  template <typename Rules, typename Self> void Name::fields(Rules &, Self &) {}                   \
                                                                                                   \
  UDSF_MODEL_JSON(Name)
