// Pictures and coverage masks for the artwork generator.
//
// Shapes and lettering are drawn by wxGraphicsContext as white-on-black
// coverage masks; colour, gradients, texture and shadows are then laid on a
// floating-point picture through those masks. Keeping the colour work in our
// own code lets every painted pixel be exact where it must be (the cream
// panel behind the controls, the indicator masks) and the output identical
// from run to run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class wxGraphicsContext;

namespace art {

struct Colour {
    double r = 0, g = 0, b = 0;
};

Colour rgb(int r, int g, int b);
Colour mix(Colour a, Colour b, double t);
Colour scale(Colour c, double k);
Colour lighten(Colour c, double t);  // towards white
Colour darken(Colour c, double t);   // towards black
// Whether two colours come out as the same 8-bit pixel.
bool samePixel(Colour a, Colour b);

// Integer pixel rectangle, inclusive on both ends, as the layout gives them.
struct Box {
    int x0, y0, x1, y1;
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// A coverage mask: 0 (untouched) to 1 (fully covered) per pixel.
class Mask {
public:
    Mask(int w, int h) : w_(w), h_(h), a_(static_cast<size_t>(w) * h, 0.0f) {}
    int width() const { return w_; }
    int height() const { return h_; }
    float at(int x, int y) const {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return 0.0f;
        return a_[static_cast<size_t>(y) * w_ + x];
    }
    float& operator()(int x, int y) { return a_[static_cast<size_t>(y) * w_ + x]; }

    // Smallest box holding every pixel above the threshold; false when empty.
    bool inkBox(float threshold, Box& out) const;
    void clipTo(const Box& b);           // zero everything outside b
    void multiply(const Mask& other);    // intersection
    void subtract(const Mask& other);    // this minus other
    void unite(const Mask& other);       // union (max)
    void scaleBy(float k);

private:
    int w_, h_;
    std::vector<float> a_;
};

// Draws in white on black with anti-aliasing; the result is the coverage.
Mask drawMask(int w, int h, const std::function<void(wxGraphicsContext&)>& draw);
// A crisp, pixel-aligned filled box.
Mask boxMask(int w, int h, const Box& b);
// Gaussian blur, separable.
Mask blur(const Mask& m, double sigma);

// Deterministic noise: the same seed gives the same picture everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : s_(seed) {}
    uint64_t next();
    double uniform();                        // [0, 1)
    double uniform(double lo, double hi);
    double normal();                         // mean 0, deviation 1

private:
    uint64_t s_;
};

// Smooth value noise in roughly [-1, 1] with features about `cell` pixels wide.
double valueNoise(uint64_t seed, double x, double y, double cell);
// Sum of octaves of value noise.
double fractalNoise(uint64_t seed, double x, double y, double cell, int octaves);

class Picture {
public:
    Picture(int w, int h, Colour fill, double alpha = 1.0);
    int width() const { return w_; }
    int height() const { return h_; }

    Colour colour(int x, int y) const { return px_[index(x, y)]; }
    double alpha(int x, int y) const { return alpha_[index(x, y)]; }
    void set(int x, int y, Colour c, double a = 1.0);

    // Lays colour over the picture through the mask at the given opacity.
    void paint(const Mask& m, Colour c, double opacity = 1.0);
    void paint(const Mask& m, const std::function<Colour(int, int)>& colourAt,
               double opacity = 1.0);
    // Multiplies the colour under the mask (shading without changing hue much).
    void shade(const Mask& m, double factor, double opacity = 1.0);
    // Lays colour over one pixel at opacity a.
    void blend(int x, int y, Colour c, double a);
    // Fills a box with one exact colour, replacing what was there.
    void fill(const Box& b, Colour c);

    // 24-bit RGB, or RGBA when withAlpha.
    bool save(const std::string& path, bool withAlpha = false) const;

private:
    size_t index(int x, int y) const { return static_cast<size_t>(y) * w_ + x; }
    int w_, h_;
    std::vector<Colour> px_;
    std::vector<double> alpha_;
};

}  // namespace art
