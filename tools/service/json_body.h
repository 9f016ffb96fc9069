// A request's JSON body, parsed with nlohmann::json under the service's own
// bounds: an object at the top, nesting at most 8 deep (the body's size is
// bounded by the HTTP side). Field readers that say in words what is wrong.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace livescan::service {

// False with `error` ("the body is not JSON: ...") when it does not parse,
// is nested too deep or is not an object. An empty body is an empty object
// when `emptyIsObject`.
bool ParseJsonObject(const std::string& body, nlohmann::json& object, std::string& error, bool emptyIsObject);

// An integer field from `min` to `max`: a JSON number, or (for the SBI
// face, whose clients send numbers as text) a string of digits when
// `textAllowed`. Absent: `value` keeps its default and true.
bool ReadInteger(const nlohmann::json& object, const char* name, std::int64_t min, std::int64_t max, bool textAllowed,
                 std::int64_t& value, std::string& error);
// A string field of at most `maxLength` bytes. Absent: true, `value` kept.
bool ReadString(const nlohmann::json& object, const char* name, std::size_t maxLength, std::string& value,
                std::string& error);

// The body as text for the answers: any byte a JSON text cannot carry is
// replaced.
std::string Dump(const nlohmann::json& json);

}  // namespace livescan::service
