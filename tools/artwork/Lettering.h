// Lettering fitted to pixel boxes.
//
// The window's layout places each word in an exact pixel box, so lettering is
// not set at a point size: it is drawn from outlines at whatever scale and
// letter spacing put its ink on the box's edges, measured from the rendered
// pixels and nudged until it lands.
#pragma once

#include "Raster.h"

#include <string>

namespace art {

struct Type {
    std::string face = "DejaVu Sans";
    bool bold = false;
};

struct Setting {
    std::string text;  // UTF-8
    Type type;
    Box box;

    // Vertically, either the ink fills box.y0..box.y1, or capitals are
    // box.height() tall from box.y0 and descenders may hang below.
    enum class Vertical { Ink, Cap } vertical = Vertical::Ink;
    // Horizontally, either the ink fills box.x0..box.x1 (the letter spacing
    // absorbs the difference), or it is centred in the box with `tracking`
    // extra pixels between letters.
    enum class Horizontal { Fill, Centre } horizontal = Horizontal::Fill;
    double tracking = 0;
    // Above 1 darkens the anti-aliased edges, which keeps small regular-weight
    // text from looking washed out next to bold captions.
    double weight = 1.0;
};

// Coverage of the lettering on a canvas of the given size. Ink is kept inside
// the box along every axis that is fitted to it.
Mask letter(int canvasWidth, int canvasHeight, const Setting& s);

}  // namespace art
