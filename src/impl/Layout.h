#pragma once

#include <string_view>

namespace org::quillfen::server::api {

// Every column of a record table is varchar of this many characters.
inline constexpr int kColumnLength = 32;
// The column by which a record read finds its rows.
inline constexpr std::string_view kRecordKey = "RECORD_ID";
// The block layout, provisioned from outside: database and table names carry this
// prefix, and the rows are found by kBlockKey.
inline constexpr std::string_view kBlockPrefix = "_";
inline constexpr std::string_view kBlockKey = "imsi";

} // namespace org::quillfen::server::api
