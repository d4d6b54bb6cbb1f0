#include "plugin/pixorel/plane_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvane::pixorel {

namespace {

constexpr double kLobes = 3.0;
constexpr int kPrecision = 14;
constexpr int kOne = 1 << kPrecision;
constexpr int kHalf = 1 << (kPrecision - 1);

double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-9) {
        return 1.0;
    }
    if (x >= kLobes) {
        return 0.0;
    }
    const double px = std::numbers::pi * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// The kernel sampled finely once, read with linear interpolation: the weights of a large picture need
// tens of thousands of kernel values, and two sines each were a noticeable share of a preview's time.
// The table's error (below 1e-5) is far under the 14-bit precision of the weights.
class KernelTable {
public:
    static constexpr int kSteps = 1024; // per unit of distance
    KernelTable() : values_(static_cast<std::size_t>(kLobes * kSteps) + 2) {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            values_[i] = lanczos3(static_cast<double>(i) / kSteps);
        }
    }
    double operator()(double x) const {
        const double at = std::fabs(x) * kSteps;
        if (at >= kLobes * kSteps) {
            return 0.0;
        }
        const auto i = static_cast<std::size_t>(at);
        const double fraction = at - static_cast<double>(i);
        return values_[i] + (values_[i + 1] - values_[i]) * fraction;
    }

private:
    std::vector<double> values_;
};

const KernelTable& kernel() {
    static const KernelTable table;
    return table;
}

// For each output position: the first source index, the number of source samples it reads, and their
// weights in fixed point, adding up to exactly kOne (the window is cut at the edges and renormalised).
// Each position has `stride` weights, a multiple of 8, the unused ones zero.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<std::int16_t> weights;
    int stride = 0;
};

Taps tapsFor(int inSize, int outSize, double scale) {
    Taps t;
    const double filterScale = std::max(scale, 1.0);
    const double support = kLobes * filterScale;
    // Source samples whose centres lie within the support: never more than 2 x support, rounded up.
    const int maxTaps = std::max(1, static_cast<int>(std::ceil(2 * support)));
    t.stride = (maxTaps + 7) / 8 * 8;
    t.first.resize(static_cast<std::size_t>(outSize));
    t.count.resize(static_cast<std::size_t>(outSize));
    t.weights.assign(static_cast<std::size_t>(outSize) * static_cast<std::size_t>(t.stride), 0);
    std::vector<double> k(static_cast<std::size_t>(maxTaps));
    const KernelTable& lanczos = kernel();
    for (int i = 0; i < outSize; ++i) {
        const double center = (i + 0.5) * scale;
        int lo = static_cast<int>(std::floor(center - support + 0.5));
        int hi = static_cast<int>(std::floor(center + support + 0.5));
        lo = std::clamp(lo, 0, inSize - 1);
        hi = std::clamp(hi, lo + 1, inSize);
        const int n = std::min(hi - lo, maxTaps);
        double sum = 0.0;
        for (int j = 0; j < n; ++j) {
            k[static_cast<std::size_t>(j)] = lanczos((lo + j + 0.5 - center) / filterScale);
            sum += k[static_cast<std::size_t>(j)];
        }
        std::int16_t* w = &t.weights[static_cast<std::size_t>(i) * static_cast<std::size_t>(t.stride)];
        int total = 0;
        int largest = 0;
        for (int j = 0; j < n; ++j) {
            const double value = sum != 0.0 ? k[static_cast<std::size_t>(j)] / sum : 1.0 / n;
            w[j] = static_cast<std::int16_t>(std::lround(value * kOne));
            total += w[j];
            if (w[j] > w[largest]) {
                largest = j;
            }
        }
        // Rounding leftovers go to the largest weight, so that a flat area stays exactly flat.
        w[largest] = static_cast<std::int16_t>(w[largest] + (kOne - total));
        t.first[static_cast<std::size_t>(i)] = lo;
        t.count[static_cast<std::size_t>(i)] = n;
    }
    return t;
}

inline std::uint8_t toSample(int sum) {
    return static_cast<std::uint8_t>(std::clamp((sum + kHalf) >> kPrecision, 0, 255));
}

#if defined(__SSE2__)
// The vector instructions the column filter uses, 16 samples at a time (SSE2, on every x86-64).
namespace sse2 {
struct Lanes {
    using V = __m128i;
    static constexpr int kWidth = 16;
    static V zero() { return _mm_setzero_si128(); }
    static V broadcast(int value) { return _mm_set1_epi32(value); }
    static V load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void store(std::uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static V low(V a, V b) { return _mm_unpacklo_epi8(a, b); }
    static V high(V a, V b) { return _mm_unpackhi_epi8(a, b); }
    static V multiplyAdd(V acc, V samples, V weights) {
        return _mm_add_epi32(acc, _mm_madd_epi16(samples, weights));
    }
    static V shift(V v) { return _mm_srai_epi32(v, kPrecision); }
    static V pack(V a0, V a1, V a2, V a3) {
        return _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
    }
};
#include "plugin/pixorel/column_span.inc"
} // namespace sse2
#endif

#if defined(__x86_64__)
// The same 32 samples at a time with AVX2, where the processor has it (chosen at run time): the code
// between the pragmas is compiled for AVX2, so that 256-bit values pass between its functions the
// same way at every optimisation level. Each 128-bit lane unpacks and packs on its own, so the
// samples come out in order without a permute.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
struct Lanes {
    using V = __m256i;
    static constexpr int kWidth = 32;
    static V zero() { return _mm256_setzero_si256(); }
    static V broadcast(int value) { return _mm256_set1_epi32(value); }
    static V load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void store(std::uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    static V low(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
    static V high(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
    static V multiplyAdd(V acc, V samples, V weights) {
        return _mm256_add_epi32(acc, _mm256_madd_epi16(samples, weights));
    }
    static V shift(V v) { return _mm256_srai_epi32(v, kPrecision); }
    static V pack(V a0, V a1, V a2, V a3) {
        return _mm256_packus_epi16(_mm256_packs_epi32(a0, a1), _mm256_packs_epi32(a2, a3));
    }
};
#include "plugin/pixorel/column_span.inc"
} // namespace avx2
#pragma GCC pop_options

bool hasAvx2() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
#endif

// Each output row is a weighted sum of whole source rows.
void filterColumns(const Plane& src, Plane& dst, const Taps& t) {
    const int width = dst.width;
#if defined(__x86_64__)
    const bool wide = hasAvx2();
#endif
    for (int y = 0; y < dst.height; ++y) {
        const std::int16_t* w = &t.weights[static_cast<std::size_t>(y) * static_cast<std::size_t>(t.stride)];
        const int first = t.first[static_cast<std::size_t>(y)];
        const int n = t.count[static_cast<std::size_t>(y)];
        std::uint8_t* out = dst.row(y);
        int x = 0;
#if defined(__x86_64__)
        if (wide) {
            x = avx2::filterColumnSpan(src, w, first, n, out, 0, width);
        }
#endif
#if defined(__SSE2__)
        x = sse2::filterColumnSpan(src, w, first, n, out, x, width);
#endif
        for (; x < width; ++x) {
            int sum = 0;
            for (int j = 0; j < n; ++j) {
                sum += src.row(first + j)[x] * w[j];
            }
            out[x] = toSample(sum);
        }
    }
}

#if defined(__SSE2__)
// The weighted sum of one output position's `stride` samples, as four partial sums.
inline __m128i partialSums(const std::uint8_t* p, const std::int16_t* w, int stride) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (int j = 0; j < stride; j += 8) {
        const __m128i samples =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + j)), zero);
        acc = _mm_add_epi32(
            acc, _mm_madd_epi16(samples, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j))));
    }
    return acc;
}
#endif

// Each output sample is a weighted sum of neighbouring samples of its row. Rows are copied into a
// zero-padded line so that every position can read its full `stride` of samples.
void filterRows(const Plane& src, Plane& dst, const Taps& t) {
    std::vector<std::uint8_t> line(
        static_cast<std::size_t>(src.width) + static_cast<std::size_t>(t.stride) + 16, 0);
    const auto weightsOf = [&](int x) {
        return &t.weights[static_cast<std::size_t>(x) * static_cast<std::size_t>(t.stride)];
    };
    for (int y = 0; y < dst.height; ++y) {
        std::memcpy(line.data(), src.row(y), static_cast<std::size_t>(src.width));
        const std::uint8_t* in = line.data();
        std::uint8_t* out = dst.row(y);
        int x = 0;
#if defined(__SSE2__)
        // Four outputs at a time: their partial sums are added up together and packed to bytes at once.
        for (; x + 4 <= dst.width; x += 4) {
            const __m128i s0 = partialSums(in + t.first[static_cast<std::size_t>(x)], weightsOf(x), t.stride);
            const __m128i s1 =
                partialSums(in + t.first[static_cast<std::size_t>(x + 1)], weightsOf(x + 1), t.stride);
            const __m128i s2 =
                partialSums(in + t.first[static_cast<std::size_t>(x + 2)], weightsOf(x + 2), t.stride);
            const __m128i s3 =
                partialSums(in + t.first[static_cast<std::size_t>(x + 3)], weightsOf(x + 3), t.stride);
            const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
            const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
            __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
            sums = _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(kHalf)), kPrecision);
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sums, sums), sums);
            const int packed = _mm_cvtsi128_si32(bytes);
            std::memcpy(out + x, &packed, 4);
        }
#endif
        for (; x < dst.width; ++x) {
            const std::int16_t* w = weightsOf(x);
            const std::uint8_t* p = in + t.first[static_cast<std::size_t>(x)];
            int sum = 0;
            for (int j = 0; j < t.count[static_cast<std::size_t>(x)]; ++j) {
                sum += p[j] * w[j];
            }
            out[x] = toSample(sum);
        }
    }
}

} // namespace

Plane PlaneResampler::resize(const Plane& source, int width, int height, double scaleX, double scaleY) {
    Plane tall(source.width, height);
    if (height == source.height && scaleY == 1.0) {
        for (int y = 0; y < height; ++y) {
            std::memcpy(tall.row(y), source.row(y), static_cast<std::size_t>(source.width));
        }
    } else {
        filterColumns(source, tall, tapsFor(source.height, height, scaleY));
    }
    Plane out(width, height);
    if (width == source.width && scaleX == 1.0) {
        out = std::move(tall);
    } else {
        filterRows(tall, out, tapsFor(source.width, width, scaleX));
    }
    out.horizontalFactor = source.horizontalFactor;
    out.verticalFactor = source.verticalFactor;
    return out;
}

} // namespace orvane::pixorel
