#include "json_body.h"

#include <cmath>

namespace livescan::service {

bool ParseJsonObject(const std::string& body, nlohmann::json& object, std::string& error, bool emptyIsObject) {
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
        if (emptyIsObject) {
            object = nlohmann::json::object();
            return true;
        }
        error = "the body is empty; a JSON object is expected";
        return false;
    }
    constexpr int kDepth = 8;
    bool tooDeep = false;
    nlohmann::json::parser_callback_t bound = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kDepth) tooDeep = true;
        return !tooDeep;
    };
    object = nlohmann::json::parse(body, bound, false);
    if (tooDeep) {
        error = "the body nests deeper than " + std::to_string(kDepth) + " levels";
        return false;
    }
    if (object.is_discarded()) {
        // Parse again without the callback for the parser's own words.
        try {
            const nlohmann::json plain = nlohmann::json::parse(body);
            error = plain.is_discarded() ? "the body is not JSON" : "the body is not JSON as the service reads it";
        } catch (const nlohmann::json::parse_error& failure) {
            error = std::string("the body is not JSON: ") + failure.what();
        }
        return false;
    }
    if (!object.is_object()) {
        error = "the body is JSON but not an object";
        return false;
    }
    return true;
}

bool ReadInteger(const nlohmann::json& object, const char* name, std::int64_t min, std::int64_t max, bool textAllowed,
                 std::int64_t& value, std::string& error) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return true;
    // long double holds every int64 and any 40-digit text, so a deadline
    // of years is "out of range", never a wrapped small number.
    bool whole = false;
    long double number = 0;
    if (found->is_number_unsigned()) {
        whole = true;
        number = static_cast<long double>(found->get<std::uint64_t>());
    } else if (found->is_number_integer()) {
        whole = true;
        number = static_cast<long double>(found->get<std::int64_t>());
    } else if (found->is_number_float()) {
        const double d = found->get<double>();
        whole = std::isfinite(d) && d == std::floor(d);
        number = d;
    } else if (textAllowed && found->is_string()) {
        const std::string text = found->get<std::string>();
        whole = !text.empty() && text.size() <= 40 && text.find_first_not_of("0123456789") == std::string::npos;
        if (whole) number = std::stold(text);
    }
    if (!whole) {
        error = std::string(name) + " must be a whole number";
        return false;
    }
    if (number < static_cast<long double>(min) || number > static_cast<long double>(max)) {
        error = std::string(name) + " must be from " + std::to_string(min) + " to " + std::to_string(max);
        return false;
    }
    value = static_cast<std::int64_t>(number);
    return true;
}

bool ReadString(const nlohmann::json& object, const char* name, std::size_t maxLength, std::string& value,
                std::string& error) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return true;
    if (!found->is_string()) {
        error = std::string(name) + " must be a string";
        return false;
    }
    std::string text = found->get<std::string>();
    if (text.size() > maxLength) {
        error = std::string(name) + " is longer than " + std::to_string(maxLength) + " bytes";
        return false;
    }
    value = std::move(text);
    return true;
}

std::string Dump(const nlohmann::json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace livescan::service
