/*
 * Narrows a 64-bit number to u32, failing the reader when it does not fit.
 */
#include "core/record_fields.hpp"

namespace korvanta::core::record_fields_detail {

std::uint32_t u32_in_range(RecordReader& r, std::uint64_t value) {
    // 4294967295 still passes; 4294967296 fails the reader and gives 0.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        r.fail("invalid value: integer `" + std::to_string(value) + "`, expected u32");
        return 0;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace korvanta::core::record_fields_detail
