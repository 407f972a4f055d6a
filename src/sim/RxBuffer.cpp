/*
 * Keeps bytes and their arrival times in two parallel arrays that are shifted together, so index 0
 * is the oldest byte still held.
 */
#include "sim/RxBuffer.h"

#include <algorithm>

namespace torvisim {

std::size_t RxBuffer::Append(const std::uint8_t* data, std::size_t size, TimePoint arrival)
{
    const std::size_t taken = std::min(size, Free());
    std::copy(data, data + taken, m_Bytes.begin() + m_Size);
    std::fill(m_Arrivals.begin() + m_Size, m_Arrivals.begin() + m_Size + taken, arrival);
    m_Size += taken;
    return taken;
}

void RxBuffer::Consume(std::size_t count)
{
    count = std::min(count, m_Size);
    // With 5 bytes held, Consume(2) moves bytes 2..4 to 0..2.
    std::copy(m_Bytes.begin() + count, m_Bytes.begin() + m_Size, m_Bytes.begin());
    std::copy(m_Arrivals.begin() + count, m_Arrivals.begin() + m_Size, m_Arrivals.begin());
    m_Size -= count;
}

}  // namespace torvisim
