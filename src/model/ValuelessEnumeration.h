#pragma once

#include <nlohmann/json_fwd.hpp>

// Declares one of the 3GPP enumeration classes that carry no value in this
// server: no field, copying copies nothing, written as null, and reading
// accepts any JSON value and keeps nothing of it.
#define UDSF_VALUELESS_ENUMERATION(Name)                            \
    class Name {                                                    \
    public:                                                         \
        Name() = default;                                           \
        Name(const Name&) = default;                                \
        Name& operator=(const Name&) = default;                     \
        virtual ~Name() = default;                                  \
                                                                    \
        void validate() {}                                          \
    };                                                              \
                                                                    \
    void to_json(nlohmann::json& j, const Name& o);                 \
    void from_json(const nlohmann::json& j, Name& o);
