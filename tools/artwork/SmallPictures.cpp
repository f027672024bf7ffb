// The cloud pictures, the output lights and their masks, and the icon.
#include "Pictures.h"
#include "Shapes.h"

#include <wx/graphics.h>

#include <algorithm>
#include <cmath>

namespace art {
namespace {

const Colour kViewGround = rgb(158, 167, 54);  // the waveform view's ground
const Colour kViewLine = rgb(224, 227, 195);   // and its trace

Type sans(bool bold) {
    Type t;
    t.bold = bold;
    return t;
}

Picture cloudGround() {
    // The view's own ground, so the picture sits in the view without a seam.
    Picture pic(500, 200, kViewGround);
    CloudStyle style;
    style.dim = rgb(206, 211, 160);
    style.bright = rgb(248, 249, 234);
    style.seed = 0xC10D;
    cloud(pic, 250, 88, style);
    return pic;
}

// Pixels of a light's box: false for the five pixels at each corner that its
// mask hides.
bool inLight(int x, int y, int w, int h) {
    const int ex = std::min(x, w - 1 - x), ey = std::min(y, h - 1 - y);
    if (ey == 0) return ex >= 3;
    if (ey <= 2) return ex >= 1;
    return true;
}

struct LightStyle {
    Colour top, bottom, edge, letters;
    double lettersOpacity;
    bool gloss;
};

Picture light(int w, int h, const char* word, const LightStyle& st) {
    Picture pic(w, h, rgb(245, 247, 230));  // under the hidden corners: panel
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!inLight(x, y, w, h)) continue;
            const bool rim = !inLight(x - 1, y, w, h) || !inLight(x + 1, y, w, h) ||
                             !inLight(x, y - 1, w, h) || !inLight(x, y + 1, w, h) || x == 0 ||
                             y == 0 || x == w - 1 || y == h - 1;
            const double t = double(y - 1) / (h - 3);
            pic.set(x, y, rim ? st.edge : mix(st.top, st.bottom, std::clamp(t, 0.0, 1.0)));
        }
    if (st.gloss) {
        // A soft sheen across the upper half, as on a lit lens.
        for (int y = 2; y < h / 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                const double fade = 1.0 - double(y - 2) / (h / 2.0 - 2);
                pic.blend(x, y, rgb(255, 255, 255), 0.28 * fade);
            }
    }
    Setting s;
    s.text = word;
    s.type = sans(true);
    s.box = {2, 4, w - 3, 11};
    s.vertical = Setting::Vertical::Cap;
    s.horizontal = Setting::Horizontal::Centre;
    s.tracking = 0.3;
    inscribe(pic, s, st.letters, st.lettersOpacity);
    return pic;
}

const LightStyle kOff{rgb(240, 241, 229), rgb(229, 231, 212), rgb(196, 199, 168), rgb(150, 155, 116), 0.55,
                      false};

}  // namespace

Picture emptyCloud() {
    Picture pic = cloudGround();
    Setting headline;
    headline.text = "NO SOUND LOADED";
    headline.type = sans(true);
    headline.box = {0, 158, 499, 166};
    headline.horizontal = Setting::Horizontal::Centre;
    headline.tracking = 3.2;
    inscribe(pic, headline, rgb(246, 247, 232));

    Setting hint;
    hint.text = "Press Browse to open a sound file";
    hint.type = sans(false);
    hint.box = {0, 175, 499, 182};
    hint.vertical = Setting::Vertical::Cap;
    hint.horizontal = Setting::Horizontal::Centre;
    hint.tracking = 0.4;
    inscribe(pic, hint, kViewLine, 0.92);
    return pic;
}

Picture aboutCloud() {
    Picture pic = cloudGround();
    Setting name;
    name.text = "OBRELLE";
    name.type = sans(true);
    name.box = {96, 157, 403, 169};
    inscribe(pic, name, rgb(250, 251, 240));

    Setting line;
    line.text = "GRANULAR SYNTHESIZER";
    line.type = sans(false);
    line.box = {96, 175, 403, 183};
    inscribe(pic, line, kViewLine);
    return pic;
}

Picture clipLight(bool lit) {
    const LightStyle on{rgb(244, 84, 64), rgb(200, 30, 22), rgb(128, 14, 10), rgb(64, 6, 4), 1.0, true};
    return light(39, 17, "clip", lit ? on : kOff);
}

Picture limiterLight(bool lit) {
    const LightStyle on{rgb(255, 232, 96), rgb(240, 192, 20), rgb(150, 112, 0), rgb(0, 0, 0), 1.0, true};
    return light(52, 17, "limiter", lit ? on : kOff);
}

Picture lightMask(int width, int height) {
    Picture pic(width, height, rgb(255, 255, 255));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (!inLight(x, y, width, height)) pic.set(x, y, rgb(0, 0, 0));
    return pic;
}

Picture icon(int size) {
    const double s = size;
    Picture pic(size, size, rgb(0, 0, 0), 0.0);

    // The tile: an olive rounded square, lit from above.
    const double inset = size >= 32 ? s / 32.0 : 0.0;
    const double radius = s * 0.2;
    const Mask tile = roundRect(size, size, inset, inset, s - inset, s - inset, radius);
    const Colour top = rgb(178, 188, 68), bottom = rgb(118, 127, 30);
    pic.paint(tile, [&](int, int y) { return mix(top, bottom, (y + 0.5) / s); });
    const double line = std::max(1.0, s / 48.0);
    Mask rim = roundRect(size, size, inset, inset, s - inset, s - inset, radius);
    rim.subtract(roundRect(size, size, inset + line, inset + line, s - inset - line, s - inset - line,
                           std::max(0.0, radius - line)));
    pic.paint(rim, rgb(78, 86, 14), 0.9);

    // The emblem: a cream cloud whose underside breaks up into grains.
    struct Puff {
        double x, y, r;
    };
    const Puff puffs[] = {{0.33, 0.49, 0.135}, {0.51, 0.385, 0.195}, {0.69, 0.49, 0.14}};
    const Mask shape = drawMask(size, size, [&](wxGraphicsContext& gc) {
        wxGraphicsPath path = gc.CreatePath();
        for (const Puff& f : puffs) path.AddCircle(f.x * s, f.y * s, f.r * s);
        path.AddRoundedRectangle(0.195 * s, 0.47 * s, 0.635 * s, 0.16 * s, 0.08 * s);
        gc.FillPath(path, wxWINDING_RULE);
    });
    const Colour cream = rgb(248, 249, 232), dim = rgb(214, 219, 170);
    if (size >= 32) {
        // A faint glow lifts the cloud off the tile.
        Mask glow = blur(shape, s / 20);
        glow.multiply(tile);
        pic.paint(glow, cream, 0.25);
    }
    pic.paint(shape, [&](int, int y) { return mix(cream, dim, std::clamp((y + 0.5 - 0.2 * s) / (0.5 * s), 0.0, 1.0)); });

    // Grains falling from it, rows of smaller and fainter dots. Small sizes
    // put each grain on a whole pixel so it stays sharp.
    struct Row {
        double y, r, opacity;
        int count;
    };
    const Row rows[] = {{0.725, 0.034, 1.0, 5}, {0.80, 0.026, 0.8, 4}, {0.865, 0.019, 0.55, 3}};
    if (size == 16) {
        for (int i = 0; i < 3; ++i) pic.paint(boxMask(size, size, {5 + 3 * i, 12, 5 + 3 * i, 12}), dim);
    } else {
        const double spacing = 0.125;
        for (const Row& row : rows) {
            const double first = 0.51 - spacing * (row.count - 1) / 2.0;
            for (int i = 0; i < row.count; ++i) {
                const double x = (first + spacing * i) * s, y = row.y * s;
                pic.paint(circle(size, size, x, y, std::max(0.8, row.r * s)), dim, row.opacity);
            }
        }
    }
    return pic;
}

}  // namespace art
