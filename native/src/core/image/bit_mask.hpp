#pragma once

#include <bit>
#include <cstdint>

namespace calvora::image {

// One channel of a packed pixel described by a bit mask, as BMP and DDS files give them.
class BitMask {
public:
    explicit BitMask(std::uint32_t mask)
        : m_mask(mask)
        , m_shift(mask ? std::countr_zero(mask) : 0)
        , m_max(mask ? (std::uint64_t { 1 } << std::popcount(mask)) - 1 : 0)
    {
    }

    bool is_empty() const { return m_mask == 0; }

    // Bits of the mask that are not contiguous still yield a value, just not a meaningful one.
    std::uint8_t extract(std::uint32_t pixel) const
    {
        if (m_max == 0)
            return 0;
        auto const value = std::uint64_t { (pixel & m_mask) >> m_shift };
        if (value >= m_max)
            return 255;
        return static_cast<std::uint8_t>((value * 255 + m_max / 2) / m_max);
    }

private:
    std::uint32_t m_mask;
    int m_shift;
    std::uint64_t m_max;
};

}
