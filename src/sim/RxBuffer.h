// The decoder's bounded buffer of received bytes, each with the time it
// arrived.
#ifndef TORVI_SIM_RX_BUFFER_H
#define TORVI_SIM_RX_BUFFER_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/Clock.h"

namespace torvisim {

class RxBuffer {
public:
    static constexpr std::size_t CAPACITY = 1024;

    // Appends as many bytes as fit; returns how many were taken.
    std::size_t Append(const std::uint8_t* data, std::size_t size, TimePoint arrival);
    void Consume(std::size_t count);

    std::size_t Size() const { return m_Size; }
    std::size_t Free() const { return CAPACITY - m_Size; }
    bool Empty() const { return m_Size == 0; }
    const std::uint8_t* Data() const { return m_Bytes.data(); }
    std::uint8_t operator[](std::size_t i) const { return m_Bytes[i]; }
    TimePoint ArrivalOf(std::size_t i) const { return m_Arrivals[i]; }  // requires i < Size()
    TimePoint FirstArrival() const { return m_Arrivals[0]; }            // requires !Empty()
    TimePoint LastArrival() const { return m_Arrivals[m_Size - 1]; }    // requires !Empty()

private:
    std::array<std::uint8_t, CAPACITY> m_Bytes {};
    std::array<TimePoint, CAPACITY> m_Arrivals {};
    std::size_t m_Size = 0;
};

}  // namespace torvisim

#endif  // TORVI_SIM_RX_BUFFER_H
