#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace org::quillfen::server::model {

// A PLMN identity.
class PlmnId {
public:
    PlmnId() = default;
    PlmnId(const PlmnId&) = default;
    PlmnId& operator=(const PlmnId&) = default;
    virtual ~PlmnId() = default;

    void validate() {}

    std::string getMcc() const { return m_Mcc; }
    void setMcc(const std::string& value) { m_Mcc = value; }

    std::string getMnc() const { return m_Mnc; }
    void setMnc(const std::string& value) { m_Mnc = value; }

private:
    friend struct FieldAccess;
    template <typename Rules, typename Self>
    static void fields(Rules& rules, Self& o);

    std::string m_Mcc;
    std::string m_Mnc;
};

void to_json(nlohmann::json& j, const PlmnId& o);
void from_json(const nlohmann::json& j, PlmnId& o);

}  // namespace org::quillfen::server::model
