// Reading whole-number fields of the keys' settings.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

// The field as a 32-bit number: `missing` when it is absent or no whole
// number, -1 when it does not fit 32 bits.
inline int32_t int32Field(const nlohmann::json& object, const char* name, int32_t missing)
{
    if (!object.is_object())
        return missing;
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_integer())
        return missing;
    const int64_t value = found->get<int64_t>();
    return value < INT32_MIN || value > INT32_MAX ? -1 : static_cast<int32_t>(value);
}
