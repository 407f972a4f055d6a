/*
 * Shifts each byte through a 16-bit register, lowest bit first, to get the frame checksum; empty
 * input gives 0.
 */
#include "sim/Crc.h"

namespace torvisim {

namespace {
constexpr std::uint16_t REFLECTED_POLYNOMIAL = 0xA001;
}

std::uint16_t Crc16Arc(const std::uint8_t* data, std::size_t size)
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // Read before the shift drops this bit.
            const bool lowBitSet = (crc & 1u) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (lowBitSet)
                crc ^= REFLECTED_POLYNOMIAL;
        }
    }
    return crc;
}

}  // namespace torvisim
