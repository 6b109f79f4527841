/*
 * Runs one table of sizes and bounds through fit_dimensions and compares both sides of each result
 * through the defaulted equality of Dimensions.
 */
#include "core/image/fit_dimensions.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace calvora::image {
namespace {

struct FitCase {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bound;
    Dimensions expected;
};

TEST(FitDimensions, ShrinksToTheBoundKeepingAspectAndNeverEnlarges)
{
    // At 1024, the shorter side of 1025x1024 scales to about 1023.001 and rounds to 1023. The
    // 100000x1 row and the bound of 0 reach the floor of one pixel.
    FitCase const cases[] = {
        { 2000, 1000, 512, { 512, 256 } },
        { 1920, 1080, 512, { 512, 288 } },
        { 2048, 1365, 1024, { 1024, 683 } }, // 682.5 rounds away from zero
        { 1000, 3000, 1024, { 341, 1024 } },
        { 3, 1000, 512, { 2, 512 } },
        { 513, 1, 512, { 512, 1 } },
        { 600, 400, 1024, { 600, 400 } },
        { 800, 600, 0, { 1, 1 } },
        { 1024, 1024, 1024, { 1024, 1024 } },
        { 1025, 1024, 1024, { 1024, 1023 } },
        { 100000, 1, 100, { 100, 1 } },
        { 4000, 3000, 1024, { 1024, 768 } },
        { 4000, 3000, 512, { 512, 384 } },
        { 4294967295u, 4294967295u, 4294967295u, { 4294967295u, 4294967295u } },
        { 4294967295u, 1, 16383, { 16383, 1 } },
    };
    for (auto const& test : cases) {
        // Names the row in a failure, since all rows share one expectation.
        SCOPED_TRACE(testing::Message() << test.width << "x" << test.height << " bound " << test.bound);
        EXPECT_EQ(fit_dimensions(test.width, test.height, test.bound), test.expected);
    }
}

}
}
