#include "plugin/pixorel/plane_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using orvane::pixorel::Plane;
using orvane::pixorel::PlaneResampler;

namespace {

Plane planeOf(int width, int height, const std::function<int(int, int)>& value) {
    Plane p(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            p.row(y)[x] = static_cast<std::uint8_t>(value(x, y));
        }
    }
    return p;
}

// Sizes chosen so that rows and columns have both vectorised stretches and leftover samples.
struct Size {
    int inWidth, inHeight, outWidth, outHeight;
};
const Size kSizes[] = {{1000, 750, 37, 23}, {2000, 1500, 1923, 1441}, {401, 299, 400, 299}, {64, 64, 64, 17}};

TEST(PlaneResamplerTest, FlatAreasStayExactlyFlat) {
    for (const Size& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.inWidth) + " to " + std::to_string(s.outWidth));
        const Plane in = planeOf(s.inWidth, s.inHeight, [](int, int) { return 200; });
        const Plane out = PlaneResampler::resize(in, s.outWidth, s.outHeight, double(s.inWidth) / s.outWidth,
                                                 double(s.inHeight) / s.outHeight);
        ASSERT_EQ(out.width, s.outWidth);
        ASSERT_EQ(out.height, s.outHeight);
        int wrong = 0;
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                wrong += out.row(y)[x] != 200;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PlaneResamplerTest, SamplesLandWhereTheyBelong) {
    // A ramp rising one step per source sample, away from the edges, must come out as the value at each
    // output sample's centre: (i + 0.5) * scale - 0.5. A half-sample shift (colour fringes when chroma and
    // luma disagree) shows up as an error of scale / 2.
    const int inWidth = 240;
    const int outWidth = 110;
    const double scale = double(inWidth) / outWidth;
    const Plane ramp = planeOf(inWidth, 40, [](int x, int) { return x; });
    const Plane columns = planeOf(40, inWidth, [](int, int y) { return y; });
    const Plane across = PlaneResampler::resize(ramp, outWidth, 40, scale, 1.0);
    const Plane down = PlaneResampler::resize(columns, 40, outWidth, 1.0, scale);
    for (int i = 8; i < outWidth - 8; ++i) {
        const double expected = (i + 0.5) * scale - 0.5;
        EXPECT_NEAR(across.row(20)[i], expected, 0.75) << "column " << i;
        EXPECT_NEAR(down.row(i)[20], expected, 0.75) << "row " << i;
    }
}

TEST(PlaneResamplerTest, ShrinkingAveragesInsteadOfPicking) {
    // Stripes one sample wide become their average at any shrink ratio.
    const Plane stripes = planeOf(999, 999, [](int x, int y) { return ((x + y) % 2) * 255; });
    const Plane out = PlaneResampler::resize(stripes, 100, 71, 9.99, 999.0 / 71);
    for (int y = 5; y < out.height - 5; ++y) {
        for (int x = 5; x < out.width - 5; ++x) {
            ASSERT_NEAR(out.row(y)[x], 127.5, 3.0) << x << "," << y;
        }
    }
}

// Each column of a vertical shrink depends on that column alone: the vector loops (32 samples at a time
// where the processor has AVX2, then 16) must give exactly what the scalar loop gives for the column on
// its own. 113 samples a row reach all three loops.
TEST(PlaneResamplerTest, VectorAndScalarColumnFilteringAgreeExactly) {
    const Plane source = planeOf(113, 90, [](int x, int y) { return (x * 37 + y * 101 + x * y) % 256; });
    const double scale = 90.0 / 37.0;
    const Plane whole = PlaneResampler::resize(source, 113, 37, 1.0, scale);
    int wrong = 0;
    for (int x = 0; x < source.width; ++x) {
        const Plane column = planeOf(1, 90, [&](int, int y) { return source.row(y)[x]; });
        const Plane alone = PlaneResampler::resize(column, 1, 37, 1.0, scale);
        for (int y = 0; y < 37; ++y) {
            wrong += whole.row(y)[x] != alone.row(y)[0];
        }
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
