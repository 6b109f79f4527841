/*
 * Reads integers one after another from a byte span that the reader does not own, so the bytes
 * must outlive it. Each read goes through one template that checks the remaining length first and
 * moves the position only on success, so a failed read can be followed by a shorter one.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace calvora::image {

// Bounds-checked reads of the little- and big-endian fields of the simple formats.
class ByteReader {
public:
    explicit ByteReader(std::span<std::uint8_t const> data, std::size_t offset = 0)
        : m_data(data)
        , m_offset(offset)
    {
    }

    std::size_t offset() const { return m_offset; }
    // The start offset is not checked on construction, so a position past the end has to count as
    // nothing left; a plain subtraction would wrap to a huge size.
    std::size_t remaining() const { return m_offset < m_data.size() ? m_data.size() - m_offset : 0; }
    bool skip(std::size_t count)
    {
        if (count > remaining())
            return false;
        m_offset += count;
        return true;
    }

    std::optional<std::uint8_t> u8() { return read<1, Order::Little>(); }
    std::optional<std::uint16_t> u16le() { return read<2, Order::Little>(); }
    std::optional<std::uint32_t> u32le() { return read<4, Order::Little>(); }
    std::optional<std::uint16_t> u16be() { return read<2, Order::Big>(); }
    std::optional<std::uint32_t> u32be() { return read<4, Order::Big>(); }
    std::optional<std::int32_t> i32le()
    {
        auto value = u32le();
        if (!value)
            return std::nullopt;
        return static_cast<std::int32_t>(*value);
    }

private:
    enum class Order {
        Little,
        Big,
    };

    template<std::size_t Size, Order ByteOrder>
    std::optional<std::uint32_t> read()
    {
        if (remaining() < Size)
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < Size; ++i) {
            auto const byte = static_cast<std::uint32_t>(m_data[m_offset + i]);
            // For the bytes 0x34 0x12, little-endian gives 0x34 | 0x12 << 8 = 0x1234, while
            // big-endian gives 0x3412.
            if constexpr (ByteOrder == Order::Little)
                value |= byte << (8 * i);
            else
                value = (value << 8) | byte;
        }
        m_offset += Size;
        return value;
    }

    std::span<std::uint8_t const> m_data;
    std::size_t m_offset;
};

}
