#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "PatchOperation.h"

namespace org::quillfen::server::model {

// One step of a JSON patch. Its "value" is kept only as whether the key was there.
class PatchItem {
public:
    PatchItem() = default;
    PatchItem(const PatchItem&) = default;
    PatchItem& operator=(const PatchItem&) = default;
    virtual ~PatchItem() = default;

    void validate() {}

    PatchOperation getOp() const { return m_Op; }
    void setOp(const PatchOperation& value) { m_Op = value; }

    std::string getPath() const { return m_Path; }
    void setPath(const std::string& value) { m_Path = value; }

    std::string getFrom() const { return m_From; }
    void setFrom(const std::string& value) { m_From = value; m_FromIsSet = true; }
    bool fromIsSet() const { return m_FromIsSet; }
    void unsetFrom() { m_FromIsSet = false; }

    bool valueIsSet() const { return m_ValueIsSet; }
    void unsetValue() { m_ValueIsSet = false; }

private:
    friend struct FieldAccess;
    template <typename Rules, typename Self>
    static void fields(Rules& rules, Self& o);

    PatchOperation m_Op;
    std::string m_Path;
    std::string m_From;
    bool m_FromIsSet = false;
    bool m_ValueIsSet = false;
};

void to_json(nlohmann::json& j, const PatchItem& o);
void from_json(const nlohmann::json& j, PatchItem& o);

}  // namespace org::quillfen::server::model
