// CRC-16/ARC, the check of every page frame: polynomial 0x8005 (reflected
// 0xA001), initial value 0, input and output reflected, no final xor. The
// check value of "123456789" is 0xBB3D.
#ifndef TORVI_SIM_CRC_H
#define TORVI_SIM_CRC_H

#include <cstddef>
#include <cstdint>

namespace torvisim {

// Computed bit by bit, without a lookup table.
std::uint16_t Crc16Arc(const std::uint8_t* data, std::size_t size);

}  // namespace torvisim

#endif  // TORVI_SIM_CRC_H
