/*
 * Supplies the colour arithmetic, coverage masks and floating-point picture that the artwork is
 * built from. Shapes are drawn by drawMask into a black RGB image and read back as per-pixel
 * coverage. Masks are combined element by element and blurred, then Picture paints colour through
 * them with straight-alpha "over" blending. Random and the value-noise functions derive everything
 * from integer seeds, so texture repeats exactly. Picture::save rounds the double channels to an
 * 8-bit PNG.
 */
#include "Raster.h"

#include <wx/graphics.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace art {

Colour rgb(int r, int g, int b) {
    return {double(r), double(g), double(b)};
}

Colour mix(Colour a, Colour b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Colour scale(Colour c, double k) {
    return {c.r * k, c.g * k, c.b * k};
}

Colour lighten(Colour c, double t) {
    return mix(c, rgb(255, 255, 255), t);
}

Colour darken(Colour c, double t) {
    return mix(c, rgb(0, 0, 0), t);
}

// Compares after rounding each channel to the nearest integer, the same rounding save applies
// before clamping.
bool samePixel(Colour a, Colour b) {
    return std::lround(a.r) == std::lround(b.r) && std::lround(a.g) == std::lround(b.g) &&
           std::lround(a.b) == std::lround(b.b);
}

// ---------------------------------------------------------------- Mask

bool Mask::inkBox(float threshold, Box& out) const {
    // Starts from an inverted box so that any hit shrinks it; if x1 is still −1 after the scan, no
    // pixel was strictly above the threshold.
    int x0 = w_, y0 = h_, x1 = -1, y1 = -1;
    for (int y = 0; y < h_; ++y)
        for (int x = 0; x < w_; ++x)
            if (at(x, y) > threshold) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    if (x1 < 0) return false;
    out = {x0, y0, x1, y1};
    return true;
}

void Mask::clipTo(const Box& b) {
    for (int y = 0; y < h_; ++y)
        for (int x = 0; x < w_; ++x)
            if (!b.contains(x, y)) (*this)(x, y) = 0.0f;
}

// Works element by element over this mask's size, so other must have the same dimensions.
void Mask::multiply(const Mask& other) {
    for (size_t i = 0; i < a_.size(); ++i) a_[i] *= other.a_[i];
}

void Mask::subtract(const Mask& other) {
    // Removes in proportion to other's coverage: 0.5 under coverage 1 becomes 0, and under
    // coverage 0.5 becomes 0.25.
    for (size_t i = 0; i < a_.size(); ++i) a_[i] *= 1.0f - other.a_[i];
}

void Mask::unite(const Mask& other) {
    for (size_t i = 0; i < a_.size(); ++i) a_[i] = std::max(a_[i], other.a_[i]);
}

void Mask::scaleBy(float k) {
    for (float& v : a_) v *= k;
}

Mask drawMask(int w, int h, const std::function<void(wxGraphicsContext&)>& draw) {
    wxImage image(w, h);  // black, no alpha
    {
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
        gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(*wxWHITE_BRUSH);
        draw(*gc);
    }  // the context writes back into the image when it goes
    // Reached only after the context's scope has closed, so the image already holds the drawing.
    Mask m(w, h);
    // Pixels are read row by row as RGB triples; coverage is their mean over 255, so grey or
    // translucent white gives partial coverage.
    const unsigned char* p = image.GetData();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 3)
            m(x, y) = float(p[0] + p[1] + p[2]) / (3.0f * 255.0f);
    return m;
}

Mask boxMask(int w, int h, const Box& b) {
    Mask m(w, h);
    for (int y = std::max(0, b.y0); y <= std::min(h - 1, b.y1); ++y)
        for (int x = std::max(0, b.x0); x <= std::min(w - 1, b.x1); ++x) m(x, y) = 1.0f;
    return m;
}

Mask blur(const Mask& m, double sigma) {
    // The kernel reaches 3 sigma, at least one pixel; sigma 2.5 gives radius 8 and 17 taps.
    const int radius = std::max(1, int(std::ceil(sigma * 3.0)));
    std::vector<double> kernel(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
        sum += kernel[i + radius];
    }
    // Normalised to sum to 1 so flat areas keep their value; at() returns 0 outside, so coverage
    // fades toward the mask's borders.
    for (double& k : kernel) k /= sum;

    const int w = m.width(), h = m.height();
    Mask across(w, h), out(w, h);
    // First a horizontal pass into across, then a vertical pass over it.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 0;
            for (int i = -radius; i <= radius; ++i) v += kernel[i + radius] * m.at(x + i, y);
            across(x, y) = float(v);
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 0;
            for (int i = -radius; i <= radius; ++i) v += kernel[i + radius] * across.at(x, y + i);
            out(x, y) = float(v);
        }
    return out;
}

// ---------------------------------------------------------------- noise

uint64_t Random::next() {
    // splitmix64
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    // Each call advances the state by a fixed odd step, then mixes it with xor-shifts and
    // multiplies.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Random::uniform() {
    // Keeps the top 53 bits of next, which a double holds exactly, scaled into [0, 1).
    return double(next() >> 11) * (1.0 / 9007199254740992.0);
}

double Random::uniform(double lo, double hi) {
    return lo + (hi - lo) * uniform();
}

// Rejects u at or below 1e-12 so log(u) stays finite, and uses only the cosine half; each call
// draws at least two uniforms.
double Random::normal() {
    // Box-Muller; one of the pair is enough here.
    double u = uniform();
    while (u <= 1e-12) u = uniform();
    const double v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
}

namespace {

// Hashes the cell corner with the seed into a fresh generator, so a corner's value depends only on
// the seed and indices; the result lies in [-1, 1).
double latticeValue(uint64_t seed, int64_t ix, int64_t iy) {
    uint64_t h = seed ^ (uint64_t(ix) * 0x8DA6B343ull) ^ (uint64_t(iy) * 0xD8163841ull);
    Random r(h);
    r.next();
    return r.uniform() * 2.0 - 1.0;
}

// Quintic fade 6t⁵ − 15t⁴ + 10t³: 0 at 0 and 1 at 1, with flat slope and curvature at both ends so
// cell borders show no creases.
double smooth(double t) {
    return t * t * t * (t * (t * 6 - 15) + 10);
}

}  // namespace

double valueNoise(uint64_t seed, double x, double y, double cell) {
    const double fx = x / cell, fy = y / cell;
    const double ix = std::floor(fx), iy = std::floor(fy);
    // For example, with cell 160 at x = 240: fx is 1.5, ix is 1, and tx = smooth(0.5) = 0.5.
    const double tx = smooth(fx - ix), ty = smooth(fy - iy);
    const auto i = int64_t(ix), j = int64_t(iy);
    const double a = latticeValue(seed, i, j), b = latticeValue(seed, i + 1, j);
    const double c = latticeValue(seed, i, j + 1), d = latticeValue(seed, i + 1, j + 1);
    // Bilinear blend of the four corners using the smoothed weights.
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

double fractalNoise(uint64_t seed, double x, double y, double cell, int octaves) {
    double v = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        // Each octave has its own seed, half the amplitude and half the cell. Dividing by the
        // summed amplitudes (1.75 for three octaves) keeps the range of a single octave.
        v += amp * valueNoise(seed + uint64_t(o) * 7919, x, y, cell);
        norm += amp;
        amp *= 0.5;
        cell *= 0.5;
    }
    return v / norm;
}

// ---------------------------------------------------------------- Picture

Picture::Picture(int w, int h, Colour fill, double alpha)
    : w_(w), h_(h), px_(static_cast<size_t>(w) * h, fill), alpha_(static_cast<size_t>(w) * h, alpha) {}

void Picture::set(int x, int y, Colour c, double a) {
    px_[index(x, y)] = c;
    alpha_[index(x, y)] = a;
}

void Picture::paint(const Mask& m, Colour c, double opacity) {
    paint(m, [c](int, int) { return c; }, opacity);
}

void Picture::paint(const Mask& m, const std::function<Colour(int, int)>& colourAt, double opacity) {
    for (int y = 0; y < h_; ++y)
        for (int x = 0; x < w_; ++x) {
            const double a = double(m.at(x, y)) * opacity;
            // Skips uncovered pixels, so colourAt is only called where the mask has coverage.
            if (a > 0) blend(x, y, colourAt(x, y), a);
        }
}

void Picture::blend(int x, int y, Colour s, double a) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    a = std::clamp(a, 0.0, 1.0);
    if (a <= 0) return;
    const size_t i = index(x, y);
    const double da = alpha_[i];
    // Straight-alpha over: a = 0.5 onto da = 0 gives outA 0.5 with colour s unchanged, and onto da
    // = 1 gives outA 1 with an even mix.
    const double outA = a + da * (1 - a);
    const Colour d = px_[i];
    // outA is positive here because a > 0 after the early return.
    px_[i] = {(s.r * a + d.r * da * (1 - a)) / outA, (s.g * a + d.g * da * (1 - a)) / outA,
              (s.b * a + d.b * da * (1 - a)) / outA};
    alpha_[i] = outA;
}

void Picture::shade(const Mask& m, double factor, double opacity) {
    for (int y = 0; y < h_; ++y)
        for (int x = 0; x < w_; ++x) {
            const double a = std::clamp(double(m.at(x, y)) * opacity, 0.0, 1.0);
            if (a <= 0) continue;
            Colour& c = px_[index(x, y)];
            // Moves the colour toward its scaled copy by the coverage; alpha is untouched.
            c = mix(c, scale(c, factor), a);
        }
}

// Uses set with alpha 1, so it overwrites rather than blends, and clips the box to the picture.
void Picture::fill(const Box& b, Colour c) {
    for (int y = std::max(0, b.y0); y <= std::min(h_ - 1, b.y1); ++y)
        for (int x = std::max(0, b.x0); x <= std::min(w_ - 1, b.x1); ++x) set(x, y, c, 1.0);
}

bool Picture::save(const std::string& path, bool withAlpha) const {
    wxImage image(w_, h_, false);
    if (withAlpha) image.InitAlpha();
    // wxImage data is packed RGB in row-major order, matching the loop; alpha goes into its own
    // plane through SetAlpha.
    unsigned char* p = image.GetData();
    // Rounds, then clamps to 0..255.
    auto byte = [](double v) {
        return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
    };
    for (int y = 0; y < h_; ++y)
        for (int x = 0; x < w_; ++x) {
            const Colour c = px_[index(x, y)];
            *p++ = byte(c.r);
            *p++ = byte(c.g);
            *p++ = byte(c.b);
            if (withAlpha) image.SetAlpha(x, y, byte(alpha_[index(x, y)] * 255.0));
        }
    image.SetOption(wxIMAGE_OPTION_PNG_FORMAT, wxPNG_TYPE_COLOUR);
    image.SetOption(wxIMAGE_OPTION_PNG_COMPRESSION_LEVEL, 9);
    // Returns wx's success result.
    return image.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG);
}

}  // namespace art
