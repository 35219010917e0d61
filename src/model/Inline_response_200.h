#pragma once

#include <nlohmann/json_fwd.hpp>

namespace org::quillfen::server::model {

// A reply body type whose only member, "blocks", has no value type: only its flag exists, and nothing sets it.
class Inline_response_200 {
public:
    Inline_response_200() = default;
    Inline_response_200(const Inline_response_200&) = default;
    Inline_response_200& operator=(const Inline_response_200&) = default;
    virtual ~Inline_response_200() = default;

    void validate() {}

    bool blocksIsSet() const { return m_BlocksIsSet; }
    void unsetBlocks() { m_BlocksIsSet = false; }

private:
    friend struct FieldAccess;
    template <typename Rules, typename Self>
    static void fields(Rules& rules, Self& o);

    bool m_BlocksIsSet = false;
};

void to_json(nlohmann::json& j, const Inline_response_200& o);
void from_json(const nlohmann::json& j, Inline_response_200& o);

}  // namespace org::quillfen::server::model
