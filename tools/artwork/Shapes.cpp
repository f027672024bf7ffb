/*
 * Builds shape masks for the artwork and paints surface effects onto a Picture. Geometric masks
 * are filled paths drawn through drawMask, with inclusive Boxes widened by one to reach their
 * outer pixel edges. texture paints noise-modulated base colour through a mask and adds light and
 * dark fibre strokes, and inscribe paints letter's coverage. cloud paints a blurred halo and body
 * from billow circles, then scatters grain dots along the billow crowns and through the body. Each
 * random draw comes from a Random seeded by the caller.
 */
#include "Shapes.h"

#include <wx/graphics.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace art {

// Coordinates are continuous pixel edges, not inclusive pixel indices.
Mask roundRect(int w, int h, double x0, double y0, double x1, double y1, double radius) {
    return drawMask(w, h, [&](wxGraphicsContext& gc) {
        wxGraphicsPath path = gc.CreatePath();
        path.AddRoundedRectangle(x0, y0, x1 - x0, y1 - y0, radius);
        gc.FillPath(path);
    });
}

Mask roundBox(int w, int h, const Box& b, double radius) {
    // A non-positive radius gives a crisp box without anti-aliasing.
    if (radius <= 0) return boxMask(w, h, b);
    // The +1 turns the last inclusive pixel into its far edge, so Box 0..9 spans 0 to 10.
    return roundRect(w, h, b.x0, b.y0, b.x1 + 1, b.y1 + 1, radius);
}

Mask outline(int w, int h, const Box& b, double radius, double thickness) {
    Mask outer = roundRect(w, h, b.x0, b.y0, b.x1 + 1, b.y1 + 1, radius);
    // The inner radius shrinks by the thickness, floored at 0, so the band keeps roughly even
    // width around corners.
    const Mask inner = roundRect(w, h, b.x0 + thickness, b.y0 + thickness, b.x1 + 1 - thickness,
                                 b.y1 + 1 - thickness, std::max(0.0, radius - thickness));
    // subtract scales by 1 − inner, so the anti-aliased inner edge leaves partial coverage.
    outer.subtract(inner);
    return outer;
}

Mask polygon(int w, int h, const std::vector<Point>& points) {
    return drawMask(w, h, [&](wxGraphicsContext& gc) {
        wxGraphicsPath path = gc.CreatePath();
        // Needs at least one point; the path is closed back to the first one.
        path.MoveToPoint(points[0].x, points[0].y);
        for (size_t i = 1; i < points.size(); ++i) path.AddLineToPoint(points[i].x, points[i].y);
        path.CloseSubpath();
        gc.FillPath(path);
    });
}

Mask circle(int w, int h, double cx, double cy, double r) {
    return drawMask(w, h, [&](wxGraphicsContext& gc) {
        wxGraphicsPath path = gc.CreatePath();
        path.AddCircle(cx, cy, r);
        gc.FillPath(path);
    });
}

namespace {

// Fibres: short, slightly bent strokes in random directions, as in pressed
// paper or card.
Mask fibres(int w, int h, Random& rnd, int count, double alphaScale) {
    // Each stroke consumes a fixed sequence of draws from rnd, so the caller's generator state
    // decides every fibre.
    return drawMask(w, h, [&](wxGraphicsContext& gc) {
        for (int i = 0; i < count; ++i) {
            // Centres range 20 px beyond each side so that strokes also cross the picture edges.
            const double x = rnd.uniform(-20, w + 20), y = rnd.uniform(-20, h + 20);
            const double angle = rnd.uniform(0, M_PI);
            // The product of two uniforms favours short strokes: lengths run from 5 to 27 px,
            // mostly near the low end.
            const double len = 5 + 22 * rnd.uniform() * rnd.uniform();
            const double bend = rnd.uniform(-0.35, 0.35) * len;
            const double dx = std::cos(angle) * len / 2, dy = std::sin(angle) * len / 2;
            const double alpha = alphaScale * rnd.uniform(0.35, 1.0);
            // The pen's alpha dims the white, and drawMask's channel average turns that into
            // partial coverage.
            gc.SetPen(gc.CreatePen(
                wxGraphicsPenInfo(wxColour(255, 255, 255, static_cast<unsigned char>(255 * alpha)))
                    .Width(rnd.uniform(0.5, 1.1))));
            wxGraphicsPath path = gc.CreatePath();
            path.MoveToPoint(x - dx, y - dy);
            // The control point sits off the centre along the normal (−sin, cos) by bend/2, so
            // bend curves the stroke sideways.
            path.AddQuadCurveToPoint(x - dy / len * bend, y + dx / len * bend, x + dx, y + dy);
            gc.StrokePath(path);
        }
    });
}

}  // namespace

void texture(Picture& p, const Mask& where, Colour base, uint64_t seed, double strength) {
    const int w = p.width(), h = p.height();
    // A separate grain stream keeps the per-pixel dust from shifting the fibre draws taken from
    // rnd.
    Random grain(seed * 31 + 7);
    // Mottling over a broad and a fine scale, plus per-pixel grain.
    std::vector<Colour> surface(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double broad = fractalNoise(seed, x, y, 160, 3);
            const double fine = fractalNoise(seed + 101, x * 1.7, y, 14, 2);
            const double dust = grain.uniform(-1, 1);
            // For example, strength 1 with broad 0.5, fine 0 and dust 0 gives k = 1.0225.
            const double k = 1 + strength * (0.045 * broad + 0.022 * fine + 0.018 * dust);
            // Brighter patches lean a touch yellower, like sun-faded board.
            Colour c = scale(base, k);
            // Subtracting blue where broad is positive yellows the brighter patches; negative
            // broad adds blue.
            c.b -= strength * 6 * broad;
            surface[static_cast<size_t>(y) * w + x] = c;
        }
    p.paint(where, [&](int x, int y) { return surface[static_cast<size_t>(y) * w + x]; });

    Random rnd(seed);
    // About one fibre per 260 pixels at strength 1: a 750 × 550 picture gets 1586 per set.
    const int count = int(w * h / 260.0 * strength);
    Mask light = fibres(w, h, rnd, count, 0.55);
    // Both sets draw from the same rnd in turn, so they differ from each other.
    Mask dark = fibres(w, h, rnd, count, 0.55);
    // Limits the fibres to the textured area.
    light.multiply(where);
    dark.multiply(where);
    // Fibre opacity stops growing once strength reaches 1.
    p.paint(light, lighten(base, 0.35), 0.24 * std::min(1.0, strength));
    p.paint(dark, darken(base, 0.30), 0.20 * std::min(1.0, strength));
}

void inscribe(Picture& p, const Setting& s, Colour c, double opacity) {
    p.paint(letter(p.width(), p.height(), s), c, opacity);
}

namespace {

// Anti-aliased round dot, coverage from the distance to the rim.
void dot(Picture& p, double cx, double cy, double r, Colour c, double opacity) {
    // A square bound padded one pixel past the radius, so the anti-aliased rim is included.
    const int x0 = int(std::floor(cx - r - 1)), x1 = int(std::ceil(cx + r + 1));
    const int y0 = int(std::floor(cy - r - 1)), y1 = int(std::ceil(cy + r + 1));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // Dots under a pixel wide keep their area rather than their edge.
            const double edge = r < 0.5 ? (1 - std::clamp(d - r, 0.0, 1.0)) * (r / 0.5) : std::clamp(r + 0.5 - d, 0.0, 1.0);
            if (edge > 0) p.blend(x, y, c, edge * opacity);
        }
}

}  // namespace

void cloud(Picture& p, double cx, double cy, const CloudStyle& st) {
    const int w = p.width(), h = p.height();
    const double k = st.scale;
    // Offsets and radii are in units of st.scale around (cx, cy); y grows downward, so negative y
    // is higher.
    struct Puff {
        double x, y, r;
    };
    // Billows from left to right, over a flat base.
    const Puff puffs[] = {{-98, 20, 27}, {-60, 0, 38}, {-6, -20, 50}, {52, -3, 39}, {96, 18, 28}};
    const double baseLeft = -122, baseRight = 122, baseTop = 14, baseBottom = 50;

    const Mask shape = drawMask(w, h, [&](wxGraphicsContext& gc) {
        wxGraphicsPath path = gc.CreatePath();
        for (const Puff& f : puffs) path.AddCircle(cx + f.x * k, cy + f.y * k, f.r * k);
        path.AddRoundedRectangle(cx + baseLeft * k, cy + baseTop * k, (baseRight - baseLeft) * k,
                                 (baseBottom - baseTop) * k, 18 * k);
        // The winding rule fills the union where the circles and base overlap.
        gc.FillPath(path, wxWINDING_RULE);
    });
    // top lies 72 units above cy, clearing the tallest billow's crown at −20 − 50 = −70.
    const double top = cy - 72 * k, bottom = cy + baseBottom * k;
    auto shadeAt = [&](int, int y) {
        // Lit from above: bright crowns, a dimmer underside.
        const double t = std::clamp((y - top) / (bottom - top), 0.0, 1.0);
        // Squaring t keeps the upper part bright and darkens mainly toward the base.
        return mix(st.bright, st.dim, t * t);
    };

    // A wide halo, then a soft body for the grains to sit in.
    p.paint(blur(shape, 24 * k), st.bright, 0.16);
    p.paint(blur(shape, 2.5 * k), shadeAt, 0.34);

    Random rnd(st.seed);
    // Grains along the crown of each billow, thickest at the rim. A billow's
    // rim is drawn only where no other billow stands in front of it.
    for (size_t i = 0; i < std::size(puffs); ++i) {
        const Puff& f = puffs[i];
        // Seven grains per unit of radius, times k.
        const int n = int(f.r * 7 * k);
        for (int j = 0; j < n; ++j) {
            // Angles from −1.02π to 0.02 cover the upper half of the circle, plus a little past
            // horizontal at each end.
            const double a = rnd.uniform(-M_PI * 1.02, 0.02);
            // |normal| pulls grains inward from the rim, most of them close to it.
            const double inward = std::fabs(rnd.normal()) * 3.2 * k;
            const double x = cx + (f.x + std::cos(a) * f.r) * k - std::cos(a) * inward;
            const double y = cy + (f.y + std::sin(a) * f.r) * k - std::sin(a) * inward;
            bool hidden = false;
            for (size_t o = 0; o < std::size(puffs); ++o) {
                if (o == i) continue;
                const Puff& g = puffs[o];
                // Billows of equal radius never hide each other; the test circle shrinks by 1.5
                // units so grains right at a front billow's rim still show.
                const bool inFront = g.r > f.r;  // the bigger billow is nearer
                if (inFront && std::hypot(x - (cx + g.x * k), y - (cy + g.y * k)) < (g.r - 1.5) * k) hidden = true;
            }
            if (hidden) continue;
            const double r = k * (0.55 + 1.1 * rnd.uniform() * rnd.uniform());
            dot(p, x, y, r, lighten(shadeAt(int(x), int(y)), 0.25), rnd.uniform(0.55, 0.95));
        }
    }

    // Grains filling the body, and a sparse scatter drifting past its edge.
    const Mask density = blur(shape, 3.5 * k);
    const double left = cx - 150 * k, right = cx + 150 * k;
    const double high = cy - 90 * k, low = cy + 60 * k;
    // Tries scale with area, k², over the 300k × 150k rectangle.
    const int tries = int(14000 * k * k);
    for (int i = 0; i < tries; ++i) {
        const double x = rnd.uniform(left, right), y = rnd.uniform(high, low);
        const double d = density.at(int(x), int(y));
        // The keep probability is 0.008 where density is 0, giving the sparse outer scatter, and
        // rises to 0.308 at full coverage.
        const double keep = 0.008 + 0.30 * std::pow(d, 1.4);
        if (rnd.uniform() >= keep) continue;
        const double r = k * (0.45 + 1.4 * rnd.uniform() * rnd.uniform() + 0.4 * d);
        // Opacity grows with density: 0.25 plus up to 0.6·d.
        dot(p, x, y, r, shadeAt(int(x), int(y)), 0.25 + 0.6 * d * rnd.uniform(0.5, 1.0));
    }
}

}  // namespace art
