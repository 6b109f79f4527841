/*
 * Resizes a picture in two passes, first along the rows into an intermediate picture, then down
 * the columns into the result. Both passes describe their axis with Axis, let compute_weights
 * build tables of fixed-point weights for a run of outputs, and sum the weighted samples in 32-bit
 * integers before to_sample rounds them back to bytes. Pictures with translucent pixels are
 * premultiplied before the first pass and converted back after the second, since the filter must
 * see colours already scaled by alpha.
 */
#include "core/image/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace calvora::image {

namespace {

// Weights are fixed-point with this many fraction bits; 8-bit samples times the largest
// weight sums stay well inside 32 bits.
constexpr int precision_bits = 22;
// A weight of 1.0. A full sum for sample 255 is 255 * 4194304 = 1069547520, about half of what an
// int32 holds, which leaves room for overshoot.
constexpr std::int32_t one = 1 << precision_bits;
constexpr std::int32_t rounding = 1 << (precision_bits - 1);

// The kernel is 1 at distance 0, and 0 at 1 and from 2 onwards. Between 1 and 2 it is negative,
// which keeps edges sharp: it gives 0.5625 at 0.5 and -0.0625 at 1.5.
double catmull_rom(double x)
{
    x = std::abs(x);
    if (x < 1.0)
        return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0)
        return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

// The taps of a run of output positions along one axis, computed once and reused for every row.
struct AxisWeights {
    // Slots reserved per output in weights. The entries for output i start at (i - begin) * taps,
    // of which the first count[i - begin] are used, applied to source positions from first[i -
    // begin] on.
    std::size_t taps { 0 };
    std::uint32_t begin { 0 };
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::int32_t> weights;
};

// Outputs per weight table are limited, so extreme shrink ratios (a very long, thin picture)
// do not need a table larger than the picture.
constexpr std::size_t max_table_entries = std::size_t { 1 } << 20;

struct Axis {
    std::uint32_t in_size;
    std::uint32_t out_size;

    double scale() const { return static_cast<double>(in_size) / out_size; }
    // Shrinking stretches the kernel by the ratio; the lower limit of 1 keeps it at its natural
    // width when the size is unchanged or grows.
    double filter_scale() const { return std::max(scale(), 1.0); }
    std::size_t taps() const
    {
        // Upper limit on the source positions one output can touch. For 400 to 100 the ratio is 4,
        // giving 8 * 2 + 1 = 17; a short axis caps it at its own length.
        return std::min<std::size_t>(static_cast<std::size_t>(std::ceil(2.0 * filter_scale())) * 2 + 1, in_size);
    }
    std::uint32_t outputs_per_table() const
    {
        // At least 1, because the passes advance by this number and would otherwise never finish.
        return static_cast<std::uint32_t>(std::clamp<std::size_t>(max_table_entries / taps(), 1, out_size));
    }
};

AxisWeights compute_weights(Axis const& axis, std::uint32_t begin, std::uint32_t end)
{
    double const scale = axis.scale();
    double const filter_scale = axis.filter_scale();
    double const support = 2.0 * filter_scale;

    AxisWeights table;
    table.taps = axis.taps();
    table.begin = begin;
    table.first.resize(end - begin);
    table.count.resize(end - begin);
    table.weights.assign(static_cast<std::size_t>(end - begin) * table.taps, 0);
    std::vector<double> raw(table.taps);

    for (std::uint32_t i = begin; i < end; ++i) {
        // Pixel centres lie at half positions, so output 0 of a 400 to 100 shrink is centred at
        // 2.0. Its window of 8 each side runs from -6 to 10 and is cut to source positions 0 to 9.
        double const centre = (i + 0.5) * scale;
        auto const low = static_cast<std::int64_t>(std::floor(centre - support + 0.5));
        auto const high = static_cast<std::int64_t>(std::floor(centre + support + 0.5));
        auto const first = static_cast<std::uint32_t>(std::clamp<std::int64_t>(low, 0, axis.in_size - 1));
        // The end is exclusive and at least first + 1, so each output has one tap or more.
        auto const last = static_cast<std::uint32_t>(std::clamp<std::int64_t>(high, first + 1, axis.in_size));
        std::size_t const count = std::min<std::size_t>(last - first, table.taps);

        double sum = 0.0;
        for (std::size_t k = 0; k < count; ++k) {
            raw[k] = catmull_rom((first + k + 0.5 - centre) / filter_scale);
            sum += raw[k];
        }
        auto* weights = table.weights.data() + static_cast<std::size_t>(i - begin) * table.taps;
        std::int32_t fixed_sum = 0;
        std::size_t largest = 0;
        for (std::size_t k = 0; k < count; ++k) {
            // Dividing by the sum makes the weights total 1 even where the window was cut at a
            // border, so edges do not darken.
            weights[k] = static_cast<std::int32_t>(std::lround(raw[k] / sum * one));
            fixed_sum += weights[k];
            if (weights[k] > weights[largest])
                largest = k;
        }
        // Rounding each weight may leave the total a little off one; the largest tap absorbs it.
        weights[largest] += one - fixed_sum;
        table.first[i - begin] = first;
        table.count[i - begin] = static_cast<std::uint32_t>(count);
    }
    return table;
}

std::uint8_t to_sample(std::int32_t accumulated)
{
    // Adding half before the shift rounds to nearest. The clamp is needed because the negative
    // weights can push a result below 0 or above 255 beside a hard edge.
    return static_cast<std::uint8_t>(std::clamp((accumulated + rounding) >> precision_bits, 0, 255));
}

template<std::size_t Channels>
void resample_rows(Picture const& source, Picture& target)
{
    Axis const axis { source.width, target.width };
    for (std::uint32_t begin = 0; begin < target.width; begin += axis.outputs_per_table()) {
        auto const end = std::min(target.width, begin + axis.outputs_per_table());
        auto const table = compute_weights(axis, begin, end);
        // Each table serves all rows before the next one is built, so the weights are computed
        // once per run of columns and not once per row.
        for (std::size_t y = 0; y < source.height; ++y) {
            auto const* in = source.pixels.data() + y * source.stride();
            auto* out = target.pixels.data() + y * target.stride() + std::size_t { begin } * Channels;
            for (std::size_t x = 0; x < end - begin; ++x, out += Channels) {
                auto const* weights = table.weights.data() + x * table.taps;
                auto const* pixel = in + static_cast<std::size_t>(table.first[x]) * Channels;
                std::int32_t sums[Channels] = {};
                for (std::size_t k = 0; k < table.count[x]; ++k, pixel += Channels) {
                    for (std::size_t c = 0; c < Channels; ++c)
                        sums[c] += pixel[c] * weights[k];
                }
                for (std::size_t c = 0; c < Channels; ++c)
                    out[c] = to_sample(sums[c]);
            }
        }
    }
}

// Needs source and target of equal width and layout, as one stride serves both. Whole rows are
// summed byte by byte, so the channel count plays no part and memory is read in order.
void resample_columns(Picture const& source, Picture& target)
{
    Axis const axis { source.height, target.height };
    std::size_t const stride = source.stride();
    std::vector<std::int32_t> sums(stride);
    for (std::uint32_t begin = 0; begin < target.height; begin += axis.outputs_per_table()) {
        auto const end = std::min(target.height, begin + axis.outputs_per_table());
        auto const table = compute_weights(axis, begin, end);
        for (std::size_t y = begin; y < end; ++y) {
            std::fill(sums.begin(), sums.end(), 0);
            auto const* weights = table.weights.data() + (y - begin) * table.taps;
            for (std::size_t k = 0; k < table.count[y - begin]; ++k) {
                auto const* row = source.pixels.data() + (table.first[y - begin] + k) * stride;
                auto const weight = weights[k];
                for (std::size_t i = 0; i < stride; ++i)
                    sums[i] += row[i] * weight;
            }
            auto* out = target.pixels.data() + y * target.stride();
            for (std::size_t i = 0; i < stride; ++i)
                out[i] = to_sample(sums[i]);
        }
    }
}

Picture blank_like(Picture const& source, std::uint32_t width, std::uint32_t height)
{
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.layout = source.layout;
    picture.pixels.resize(picture.stride() * height);
    return picture;
}

// With alpha 255 everywhere, weighting would change nothing, so the answer saves a copy and two
// passes over the pixels.
bool has_translucency(Picture const& picture)
{
    if (picture.layout != PixelLayout::Rgba)
        return false;
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4) {
        if (picture.pixels[i] != 255)
            return true;
    }
    return false;
}

// Colours under low alpha would otherwise bleed into their opaque neighbours.
void premultiply(Picture& picture)
{
    // Valid for Rgba only, as it walks in steps of four; has_translucency guarantees that for the
    // caller.
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
        unsigned const alpha = picture.pixels[i + 3];
        for (std::size_t c = 0; c < 3; ++c)
            picture.pixels[i + c] = static_cast<std::uint8_t>((picture.pixels[i + c] * alpha + 127) / 255);
    }
}

void unpremultiply(Picture& picture)
{
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
        unsigned const alpha = picture.pixels[i + 3];
        for (std::size_t c = 0; c < 3; ++c) {
            // Alpha 0 has no colour to recover and would divide by zero, so it becomes black.
            // Overshoot can leave a colour above its alpha: 110 at alpha 100 gives 281, hence the
            // limit. Rounding can cost a step: 200 at alpha 128 is stored as 100 and returns as
            // 199.
            auto const value = alpha == 0 ? 0u : (picture.pixels[i + c] * 255u + alpha / 2) / alpha;
            picture.pixels[i + c] = static_cast<std::uint8_t>(std::min(value, 255u));
        }
    }
}

}

Picture resample_catmull_rom(Picture const& source, Dimensions target)
{
    bool const weighted_by_alpha = has_translucency(source);
    Picture premultiplied;
    if (weighted_by_alpha) {
        premultiplied = source;
        premultiply(premultiplied);
    }
    Picture const& input = weighted_by_alpha ? premultiplied : source;

    // Keeps the source height, because only the width changes in this pass: 400x300 to 128x96 goes
    // through 128x300.
    Picture horizontal = blank_like(input, target.width, input.height);
    if (input.layout == PixelLayout::Rgba)
        resample_rows<4>(input, horizontal);
    else
        resample_rows<3>(input, horizontal);

    Picture result = blank_like(input, target.width, target.height);
    resample_columns(horizontal, result);
    if (weighted_by_alpha)
        unpremultiply(result);
    return result;
}

}
