/*
 * Resizes a packed RGB picture by separable Lanczos-3 filtering. weightsFor builds, for one axis,
 * each output position's source window and normalised weights, and the two passes apply such a
 * table along rows or columns. resize runs the vertical pass before the horizontal one and skips
 * any pass whose size does not change. Each pass sums in float and rounds to bytes only at its
 * end, so the intermediate picture is rounded once.
 */
#include "plugin/pixorel/image_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace orvane::pixorel {

namespace {

// The kernel reaches 3 source samples each way at scale 1 and is zero from there on.
constexpr double kLobes = 3.0;

double lanczos3(double x) {
    x = std::fabs(x);
    // The formula gives 0/0 at zero distance, where its limit is 1, so near-zero distances return
    // 1 directly.
    if (x < 1e-9) {
        return 1.0;
    }
    if (x >= kLobes) {
        return 0.0;
    }
    const double px = std::numbers::pi * x;
    // Equals sinc(x) times sinc(x/3). At whole distances such as x = 1 or 2, sin(px) is 0, so when
    // enlarging, a source sample lying exactly on an output centre gets all the weight.
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// For each output position: the first source index, how many source samples it reads, and their weights
// (which add up to 1; the window is cut at the picture's edges and the rest renormalised).
struct Weights {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> values; // `taps` per output position
    // Fixed number of weight slots per output position, so position i's weights start at values[i
    // * taps].
    int taps = 0;
};

Weights weightsFor(int inSize, int outSize) {
    Weights w;
    const double scale = static_cast<double>(inSize) / outSize;
    const double filterScale = std::max(scale, 1.0);
    const double support = kLobes * filterScale;
    // Shrinking 1000 to 250 gives scale 4, support 12 and taps 25; enlarging 100 to 200 gives
    // scale 0.5, filterScale 1, support 3 and taps 7.
    w.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
    w.first.resize(static_cast<std::size_t>(outSize));
    w.count.resize(static_cast<std::size_t>(outSize));
    w.values.assign(static_cast<std::size_t>(outSize) * static_cast<std::size_t>(w.taps), 0.0f);
    std::vector<double> k(static_cast<std::size_t>(w.taps));
    for (int i = 0; i < outSize; ++i) {
        // The output centre in source coordinates; both grids are measured at pixel centres, hence
        // the 0.5.
        const double center = (i + 0.5) * scale;
        const int lo = std::max(0, static_cast<int>(std::floor(center - support + 0.5)));
        // Source samples whose centres lie within the support, clipped to [0, inSize). With scale
        // 4 and i = 0: center 2, lo = max(0, -10) = 0, hi = min(1000, 14) = 14, n = 14.
        const int hi = std::min(inSize, static_cast<int>(std::floor(center + support + 0.5)));
        // Capped at taps so that a window never writes past its own row of weights.
        const int n = std::min(hi - lo, w.taps);
        double sum = 0.0;
        for (int j = 0; j < n; ++j) {
            // Dividing by filterScale stretches the kernel when shrinking, so its lobes span
            // filterScale source samples each.
            k[static_cast<std::size_t>(j)] = lanczos3((lo + j + 0.5 - center) / filterScale);
            sum += k[static_cast<std::size_t>(j)];
        }
        w.first[static_cast<std::size_t>(i)] = lo;
        w.count[static_cast<std::size_t>(i)] = n;
        float* out = &w.values[static_cast<std::size_t>(i) * static_cast<std::size_t>(w.taps)];
        for (int j = 0; j < n; ++j) {
            // Dividing by the sum keeps a flat area flat after the window is cut at an edge; if
            // the weights sum to exactly zero, the samples are averaged equally.
            out[j] = static_cast<float>(sum != 0.0 ? k[static_cast<std::size_t>(j)] / sum : 1.0 / n);
        }
    }
    return w;
}

inline std::uint8_t toByte(float v) {
    const float r = v + 0.5f;
    // Adds 0.5 and truncates to round, and clamps because the kernel's negative lobes can push
    // sums below 0 or above 255.
    return r <= 0.0f ? 0 : r >= 255.0f ? 255 : static_cast<std::uint8_t>(r);
}

// Filters columns: each output row is a weighted sum of whole source rows, which the compiler vectorises.
RgbImage resizeVertically(const RgbImage& src, int height) {
    RgbImage out(src.width, height);
    const Weights w = weightsFor(src.height, height);
    const std::size_t stride = src.stride();
    // One float accumulator per byte of a row; colour channels need no special handling, since
    // each byte mixes only with the bytes at the same position in other rows.
    std::vector<float> acc(stride);
    for (int y = 0; y < height; ++y) {
        // Cleared for every output row, because each row is a fresh weighted sum.
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* weights = &w.values[static_cast<std::size_t>(y) * static_cast<std::size_t>(w.taps)];
        const int first = w.first[static_cast<std::size_t>(y)];
        for (int j = 0; j < w.count[static_cast<std::size_t>(y)]; ++j) {
            const std::uint8_t* row = src.row(first + j);
            const float weight = weights[j];
            float* a = acc.data();
            for (std::size_t i = 0; i < stride; ++i) {
                a[i] += static_cast<float>(row[i]) * weight;
            }
        }
        std::uint8_t* dst = out.row(y);
        for (std::size_t i = 0; i < stride; ++i) {
            dst[i] = toByte(acc[i]);
        }
    }
    return out;
}

// Filters rows: each output pixel is a weighted sum of neighbouring source pixels of its row.
RgbImage resizeHorizontally(const RgbImage& src, int width) {
    RgbImage out(width, src.height);
    const Weights w = weightsFor(src.width, width);
    // Each source row is converted to float once, since every sample is read by several
    // overlapping windows.
    std::vector<float> line(src.stride());
    for (int y = 0; y < src.height; ++y) {
        const std::uint8_t* row = src.row(y);
        for (std::size_t i = 0; i < line.size(); ++i) {
            line[i] = row[i];
        }
        std::uint8_t* dst = out.row(y);
        for (int x = 0; x < width; ++x) {
            const float* weights = &w.values[static_cast<std::size_t>(x) * static_cast<std::size_t>(w.taps)];
            // Pixels are 3 interleaved bytes, so the window's first pixel is at first * 3.
            const float* p = &line[static_cast<std::size_t>(w.first[static_cast<std::size_t>(x)]) * 3];
            float r = 0.0f;
            float g = 0.0f;
            float b = 0.0f;
            for (int j = 0; j < w.count[static_cast<std::size_t>(x)]; ++j) {
                r += p[j * 3] * weights[j];
                g += p[j * 3 + 1] * weights[j];
                b += p[j * 3 + 2] * weights[j];
            }
            dst[x * 3] = toByte(r);
            dst[x * 3 + 1] = toByte(g);
            dst[x * 3 + 2] = toByte(b);
        }
    }
    return out;
}

} // namespace

RgbImage ImageResampler::resize(const RgbImage& source, int width, int height) {
    if (width == source.width && height == source.height) {
        // Same size: the source is copied without filtering.
        return source;
    }
    // Columns first: the horizontal pass, which vectorises less well, then runs over fewer rows.
    if (height == source.height) {
        // Only the width changes: one horizontal pass is enough.
        return resizeHorizontally(source, width);
    }
    // Has the new height and the source width; it feeds the horizontal pass, or is the result when
    // the width is unchanged.
    RgbImage tall = resizeVertically(source, height);
    if (width == source.width) {
        return tall;
    }
    return resizeHorizontally(tall, width);
}

} // namespace orvane::pixorel
