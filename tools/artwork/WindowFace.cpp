// The main window's face. Every box here is a place the window's code knows:
// hot spots for the three buttons and the preset buttons, the waveform view,
// the sliders and number fields, and the two output lights, which are all
// laid over the picture at these pixel positions.
#include "Pictures.h"
#include "Shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace art {
namespace {

constexpr int kWidth = 750, kHeight = 550;

struct Palette {
    Colour ground;
    Colour cardTop, cardBottom, cardHighlight, cardEdge, shadow;
    Colour band;  // the title and subtitle strips
    Colour panel, panelEdge, viewFrame;
    Colour buttonFill, buttonLine, buttonText;
    Colour title, label;
    uint64_t seed;
};

Palette idlePalette() {
    Palette p;
    p.ground = rgb(132, 141, 40);
    p.cardTop = rgb(206, 212, 146);
    p.cardBottom = rgb(186, 194, 118);
    p.cardHighlight = rgb(234, 238, 196);
    p.cardEdge = rgb(120, 128, 52);
    p.shadow = rgb(48, 52, 8);
    p.band = rgb(214, 220, 160);
    p.panel = rgb(245, 247, 230);  // the sliders' background: exact
    p.panelEdge = rgb(146, 154, 78);
    p.viewFrame = rgb(196, 202, 150);
    p.buttonFill = rgb(239, 240, 222);
    p.buttonLine = rgb(118, 127, 34);
    p.buttonText = rgb(98, 106, 22);
    p.title = rgb(16, 17, 8);
    p.label = rgb(18, 19, 10);
    p.seed = 0x0B5E11E;
    return p;
}

Palette recordingPalette() {
    Palette p;
    p.ground = rgb(104, 20, 18);
    p.cardTop = rgb(206, 170, 166);
    p.cardBottom = rgb(190, 150, 146);
    p.cardHighlight = rgb(232, 212, 208);
    p.cardEdge = rgb(118, 48, 44);
    p.shadow = rgb(36, 4, 4);
    p.band = rgb(198, 160, 156);
    p.panel = rgb(228, 219, 219);  // the sliders' background while recording
    p.panelEdge = rgb(170, 118, 116);
    p.viewFrame = rgb(204, 180, 180);
    p.buttonFill = rgb(240, 231, 230);
    p.buttonLine = rgb(176, 32, 28);
    p.buttonText = rgb(160, 24, 20);
    p.title = rgb(58, 6, 6);
    p.label = rgb(104, 14, 12);
    p.seed = 0x0B5E11E;  // the same board, dyed
    return p;
}

// Boxes the window's code relies on (inclusive pixel coordinates).
const Box kCard{20, 27, 730, 521};
const Box kTitleBand{20, 27, 730, 53};
const Box kTitleLetters{43, 36, 706, 46};
const Box kPanel{40, 56, 709, 499};
const Box kSubtitleBand{20, 500, 730, 520};
const Box kSubtitleLetters{20, 506, 730, 516};
const Box kView{125, 98, 624, 297};
const Box kButtons[] = {{123, 62, 225, 92}, {323, 62, 425, 92}, {523, 62, 625, 92}};
const char* const kButtonCaptions[] = {"Browse", "Start", "Stop"};
const Box kPresetAdd{178, 529, 191, 542};
const Box kPresetRemove{200, 529, 213, 542};
const Box kPresetChoice{20, 523, 170, 549};
// The footer line under the card ("Obrelle <version> · granular synthesis for
// Linux", ending at x 726, baseline y 540) is written by the window itself
// (display/Face.cpp), so that it carries the version the program was built
// as: the faces leave this box to the ground and the card's shadow.
const Box kFooter{430, 532, 729, 545};
const Box kRecordingLeft{20, 8, 90, 15};
const Box kRecordingRight{657, 8, 727, 15};

struct Label {
    const char* text;
    Box box;
};
const Label kLabels[] = {
    {"Start", {75, 305, 103, 313}},        {"End", {83, 331, 102, 339}},
    {"Grain Rate", {65, 361, 126, 369}},   {"Grain Size", {389, 361, 448, 369}},
    {"Buffer Rate", {65, 408, 130, 416}},  {"Scan Rate", {390, 408, 448, 416}},
    {"Jitter", {64, 451, 91, 459}},        {"Amp Level", {389, 451, 449, 461}},
};

// Where controls and run-time pictures sit: these stay bare panel.
const Box kBare[] = {
    kView,
    {112, 299, 637, 347},                         // Start and End sliders
    {55, 371, 695, 399}, {55, 417, 695, 445},     // slider + number rows
    {55, 460, 695, 490},
    {465, 447, 503, 463}, {515, 447, 566, 463},   // clip and limiter lights
};

Type sans(bool bold = false) {
    Type t;
    t.bold = bold;
    return t;
}

Setting fill(const char* text, const Box& box, bool bold) {
    Setting s;
    s.text = text;
    s.box = box;
    s.type = sans(bold);
    return s;
}

void drawCard(Picture& pic, const Palette& pal) {
    // The card is lifted at its lower right corner: its shadow starts at
    // nothing near the top right and the lower left, and is deepest at the
    // far corner (737, 528). The preset list below the card stays in the clear.
    Mask shadow = polygon(kWidth, kHeight, {{731, 31}, {738, 529}, {200, 522}, {731, 522}});
    shadow = blur(shadow, 1.1);
    Mask underCard = boxMask(kWidth, kHeight, kCard);
    shadow.subtract(underCard);
    shadow.clipTo({0, 0, kWidth - 1, kHeight - 1});
    for (int y = kPresetChoice.y0; y <= kPresetChoice.y1; ++y)
        for (int x = kPresetChoice.x0; x <= kPresetChoice.x1; ++x) shadow(x, y) = 0;
    pic.paint(shadow, pal.shadow, 0.62);

    const Mask card = roundBox(kWidth, kHeight, kCard, 2.5);
    const double span = kCard.height() - 1;
    pic.paint(card, [&](int, int y) { return mix(pal.cardTop, pal.cardBottom, (y - kCard.y0) / span); });
    texture(pic, card, mix(pal.cardTop, pal.cardBottom, 0.5), pal.seed + 1, 0.32);
    // Re-tint the texture back to the gradient so the card keeps its light.
    pic.paint(card, [&](int, int y) { return mix(pal.cardTop, pal.cardBottom, (y - kCard.y0) / span); }, 0.55);

    // Title and subtitle strips: a paler tone, brightest at their tops.
    for (const Box& strip : {kTitleBand, kSubtitleBand}) {
        const Box band{strip.x0 + 1, std::max(strip.y0, kCard.y0 + 1), strip.x1 - 1, strip.y1};
        const Mask m = boxMask(kWidth, kHeight, band);
        pic.paint(m, [&](int, int y) {
            const double t = double(y - band.y0) / band.height();
            return mix(lighten(pal.band, 0.10), pal.band, t);
        }, 0.55);
    }

    // Bevel: light along the top and left, dark along the bottom and right.
    pic.paint(boxMask(kWidth, kHeight, {kCard.x0 + 2, kCard.y0, kCard.x1 - 2, kCard.y0}), pal.cardHighlight, 0.9);
    pic.paint(boxMask(kWidth, kHeight, {kCard.x0, kCard.y0 + 2, kCard.x0, kCard.y1 - 2}), pal.cardHighlight, 0.7);
    pic.paint(boxMask(kWidth, kHeight, {kCard.x0 + 2, kCard.y1, kCard.x1 - 1, kCard.y1}), pal.cardEdge, 0.85);
    pic.paint(boxMask(kWidth, kHeight, {kCard.x1, kCard.y0 + 2, kCard.x1, kCard.y1 - 1}), pal.cardEdge, 0.85);
    // The corner pixels of the rounded card take half of each.
    Mask corners = outline(kWidth, kHeight, kCard, 2.5);
    corners.subtract(boxMask(kWidth, kHeight, {kCard.x0 + 2, kCard.y0, kCard.x1 - 2, kCard.y1}));
    corners.subtract(boxMask(kWidth, kHeight, {kCard.x0, kCard.y0 + 2, kCard.x1, kCard.y1 - 2}));
    pic.paint(corners, mix(pal.cardHighlight, pal.cardEdge, 0.5), 0.6);
}

void drawPanel(Picture& pic, const Palette& pal) {
    // Engraved: a highlight just outside the lower and right edges.
    pic.paint(boxMask(kWidth, kHeight, {kPanel.x0, kPanel.y1 + 1, kPanel.x1 + 1, kPanel.y1 + 1}),
              pal.cardHighlight, 0.75);
    pic.paint(boxMask(kWidth, kHeight, {kPanel.x1 + 1, kPanel.y0, kPanel.x1 + 1, kPanel.y1 + 1}),
              pal.cardHighlight, 0.75);
    pic.fill(kPanel, pal.panelEdge);
    pic.fill({kPanel.x0 + 1, kPanel.y0 + 1, kPanel.x1 - 1, kPanel.y1 - 1}, pal.panel);

    // A hairline frame just outside the waveform view.
    const Box frame{kView.x0 - 1, kView.y0 - 1, kView.x1 + 1, kView.y1 + 1};
    pic.paint(outline(kWidth, kHeight, frame, 0), pal.viewFrame);
}

void drawButton(Picture& pic, const Palette& pal, const Box& b, const char* caption) {
    // A soft drop under the button.
    Mask drop = roundBox(kWidth, kHeight, {b.x0 + 1, b.y0 + 2, b.x1 - 1, b.y1 + 2}, 4);
    drop = blur(drop, 1.0);
    drop.subtract(roundBox(kWidth, kHeight, b, 4));
    pic.paint(drop, pal.buttonLine, 0.22);

    const Mask face = roundBox(kWidth, kHeight, {b.x0 + 1, b.y0 + 1, b.x1 - 1, b.y1 - 1}, 3);
    pic.paint(face, pal.buttonFill);
    // A lit upper lip inside the outline.
    pic.paint(boxMask(kWidth, kHeight, {b.x0 + 3, b.y0 + 1, b.x1 - 3, b.y0 + 1}), rgb(255, 255, 255), 0.55);
    pic.paint(outline(kWidth, kHeight, b, 4), pal.buttonLine);

    Setting s;
    s.text = caption;
    s.type = sans(true);
    s.box = {b.x0 + 4, 73, b.x1 - 4, 81};
    s.vertical = Setting::Vertical::Cap;
    s.horizontal = Setting::Horizontal::Centre;
    s.tracking = 0.6;
    inscribe(pic, s, pal.buttonText);
}

void drawPresetButton(Picture& pic, const Palette& pal, const Box& b, bool plus) {
    pic.paint(roundBox(kWidth, kHeight, b, 2.5), pal.buttonFill);
    pic.paint(boxMask(kWidth, kHeight, {b.x0 + 2, b.y0 + 1, b.x1 - 2, b.y0 + 1}), rgb(255, 255, 255), 0.5);
    pic.paint(outline(kWidth, kHeight, b, 2.5), pal.buttonLine);
    // A two-pixel sign on the box's middle (the box is an even 14 wide).
    const int cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    pic.paint(boxMask(kWidth, kHeight, {b.x0 + 3, cy, b.x1 - 3, cy + 1}), pal.buttonText);
    if (plus) pic.paint(boxMask(kWidth, kHeight, {cx, b.y0 + 3, cx + 1, b.y1 - 3}), pal.buttonText);
}

// Between the widely spaced letters of the name, a line of fine grains that
// swells towards the middle of each gap.
void drawTitleGrains(Picture& pic, const Palette& pal, const Mask& title) {
    std::vector<int> inked;
    for (int x = kTitleLetters.x0; x <= kTitleLetters.x1; ++x) {
        bool any = false;
        for (int y = kTitleLetters.y0; y <= kTitleLetters.y1; ++y) any = any || title.at(x, y) > 0.05f;
        inked.push_back(any);
    }
    const double cy = (kTitleLetters.y0 + kTitleLetters.y1 + 1) / 2.0;
    const Colour c = mix(pal.band, pal.title, 0.42);
    int x = 0;
    const int n = int(inked.size());
    while (x < n) {
        while (x < n && inked[x]) ++x;
        const int start = x;
        while (x < n && !inked[x]) ++x;
        if (x >= n) break;  // nothing to the right of the last letter
        const double from = kTitleLetters.x0 + start + 12, to = kTitleLetters.x0 + x - 12;
        const int count = int((to - from) / 9.0);
        for (int i = 0; i <= count; ++i) {
            const double px = from + (to - from) * i / std::max(1, count);
            const double mid = 1.0 - std::fabs(2.0 * i / std::max(1, count) - 1.0);
            const double r = 0.6 + 1.0 * mid * mid;
            pic.paint(circle(kWidth, kHeight, px, cy, r), c, 0.5 + 0.5 * mid);
        }
    }
}

void requireBare(const Picture& pic, const Box& b, Colour c, const char* what) {
    for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) {
            // A label may reach into a control row (Amp Level's descender).
            bool labelled = false;
            for (const Label& l : kLabels) labelled = labelled || l.box.contains(x, y);
            if (labelled) continue;
            if (!samePixel(pic.colour(x, y), c)) {
                char msg[160];
                std::snprintf(msg, sizeof msg, "%s: pixel (%d, %d) is not bare", what, x, y);
                throw std::runtime_error(msg);
            }
        }
}

}  // namespace

Picture windowFace(bool recording) {
    const Palette pal = recording ? recordingPalette() : idlePalette();
    Picture pic(kWidth, kHeight, pal.ground);
    texture(pic, boxMask(kWidth, kHeight, {0, 0, kWidth - 1, kHeight - 1}), pal.ground, pal.seed, 1.0);
    const Picture bareGround = pic;

    drawCard(pic, pal);
    const Picture groundAndCard = pic;
    drawPanel(pic, pal);

    const Mask title = letter(kWidth, kHeight, fill("OBRELLE", kTitleLetters, true));
    pic.paint(title, pal.title);
    drawTitleGrains(pic, pal, title);

    Setting subtitle = fill("GRANULAR SYNTHESIZER", kSubtitleLetters, true);
    subtitle.horizontal = Setting::Horizontal::Centre;
    subtitle.tracking = 4.2;
    inscribe(pic, subtitle, pal.title);

    for (int i = 0; i < 3; ++i) drawButton(pic, pal, kButtons[i], kButtonCaptions[i]);
    for (const Label& l : kLabels) {
        Setting s = fill(l.text, l.box, false);
        s.weight = 1.2;
        inscribe(pic, s, pal.label);
    }

    drawPresetButton(pic, pal, kPresetAdd, true);
    drawPresetButton(pic, pal, kPresetRemove, false);

    if (recording) {
        const Colour red = rgb(246, 62, 48);
        inscribe(pic, fill("RECORDING", kRecordingLeft, true), red);
        inscribe(pic, fill("RECORDING", kRecordingRight, true), red);
    }

    for (const Box& b : kBare) requireBare(pic, b, pal.panel, "control area");
    for (int y = kPresetChoice.y0; y <= kPresetChoice.y1; ++y)
        for (int x = kPresetChoice.x0; x <= kPresetChoice.x1; ++x) {
            if (!samePixel(pic.colour(x, y), bareGround.colour(x, y)))
                throw std::runtime_error("preset list area is not bare ground");
        }
    // The footer's place holds the ground and the card's shadow, nothing more.
    for (int y = kFooter.y0; y <= kFooter.y1; ++y)
        for (int x = kFooter.x0; x <= kFooter.x1; ++x) {
            if (!samePixel(pic.colour(x, y), groundAndCard.colour(x, y)))
                throw std::runtime_error("footer area is not bare");
        }
    return pic;
}

}  // namespace art
