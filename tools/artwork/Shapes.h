// Shape masks and surfaces shared by the pictures.
#pragma once

#include "Lettering.h"
#include "Raster.h"

#include <cstdint>
#include <vector>

namespace art {

struct Point {
    double x, y;
};

// Filled rounded rectangle over continuous coordinates [x0, x1) x [y0, y1).
Mask roundRect(int w, int h, double x0, double y0, double x1, double y1, double radius);
// The same over the pixels of a box, edges on pixel boundaries.
Mask roundBox(int w, int h, const Box& b, double radius);
// A one-pixel outline just inside the box's edge pixels, with rounded corners.
Mask outline(int w, int h, const Box& b, double radius, double thickness = 1.0);
Mask polygon(int w, int h, const std::vector<Point>& points);
Mask circle(int w, int h, double cx, double cy, double r);

// A textured surface: mottled colour, fine grain and scattered fibres, all
// from the seed. `strength` scales the texture (1 for the window's ground).
void texture(Picture& p, const Mask& where, Colour base, uint64_t seed, double strength);

// Lettering laid onto a picture in one colour.
void inscribe(Picture& p, const Setting& s, Colour c, double opacity = 1.0);

// A soft cloud of grains: pale dots dense at the heart of a billowing shape
// and thinning towards its edges, with a few stray grains drifting off.
struct CloudStyle {
    Colour dim, bright;  // the grains run from dim at the fringe to bright inside
    double scale = 1.0;  // 1 for the 500 x 200 picture
    uint64_t seed = 1;
};
void cloud(Picture& p, double cx, double cy, const CloudStyle& style);

}  // namespace art
