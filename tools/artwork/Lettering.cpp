/*
 * Fits a UTF-8 string into an exact pixel box. letter measures each character's pen position and
 * the ink extents at a large reference size. It then renders the text again and again with a
 * candidate scale, letter spacing and offset, reads back which rows and columns hold ink, and
 * nudges the target edges until the ink lands on the box. During measuring, capitals whose ink
 * hangs below a plain H are marked for vertical squeezing. The best attempt is rendered once more,
 * clipped to the box along the fitted axes, optionally darkened, and copied into a canvas-sized
 * mask.
 */
#include "Lettering.h"

#include <wx/font.h>
#include <wx/graphics.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace art {
namespace {

// Letters are drawn from a large reference size and scaled down, so the
// outline, not hinting at some small size, decides where the ink goes.
constexpr int kReferencePoints = 96;
// A pixel counts as ink from this coverage up when fitting; fainter edge
// pixels outside the box are trimmed afterwards.
constexpr float kInk = 0.45f;

// Every render and measurement uses this size, so all extents and advances share the same
// reference units.
wxFont referenceFont(const Type& type) {
    wxFontInfo info(kReferencePoints);
    info.FaceName(wxString::FromUTF8(type.face.c_str()));
    if (type.bold) info.Bold();
    return wxFont(info);
}

// Per-character layout at the reference size: each vector holds one entry per character, and width
// and height are the extent of the whole string.
struct Glyphs {
    std::vector<wxString> chars;
    std::vector<double> advance;  // reference-size pen position of each char
    // Capitals that hang below the baseline (DejaVu's J) are drawn shortened
    // to stand on it like the others: kept at their top, squeezed by `squeeze`.
    std::vector<double> squeeze, squeezeTop;
    double width = 0, height = 0;
};

struct Extents {
    double left, right, top, bottom;
};
// Declared ahead because measure uses both before they are defined.
Extents referenceInk(const Glyphs& g, const Type& type);
Glyphs single(const wxString& c, const Type& type);

// Each advance is the measured width of the text before that character, so spacing the font
// applies across the preceding run is included.
Glyphs measure(const std::string& text, const Type& type) {
    Glyphs g;
    const wxString s = wxString::FromUTF8(text.c_str());
    wxImage scratch(4, 4);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(scratch));
    gc->SetFont(referenceFont(type), *wxWHITE);
    wxString prefix;
    for (wxString::const_iterator it = s.begin(); it != s.end(); ++it) {
        double w = 0, h = 0;
        gc->GetTextExtent(prefix, &w, &h);
        g.chars.push_back(wxString(*it));
        g.advance.push_back(prefix.empty() ? 0.0 : w);
        prefix += *it;
    }
    gc->GetTextExtent(prefix, &g.width, &g.height);
    g.squeeze.assign(g.chars.size(), 1.0);
    g.squeezeTop.assign(g.chars.size(), 0.0);
    // The H reference render is only paid for when some character is upper case.
    bool anyCapital = false;
    for (const wxString& c : g.chars) anyCapital = anyCapital || wxIsupper(c[0]);
    if (!anyCapital) return g;
    const Extents h = referenceInk(single("H", type), type);
    for (size_t i = 0; i < g.chars.size(); ++i) {
        if (!wxIsupper(g.chars[i][0])) continue;
        const Extents e = referenceInk(single(g.chars[i], type), type);
        // A capital hangs when its ink bottom passes the H's by more than 3% of the H's height.
        // For an H spanning 0..70 that limit is 72.1, and a glyph spanning 0..84 gets squeeze
        // 70/84 ≈ 0.83 with its top kept at 0.
        if (e.bottom > h.bottom + 0.03 * (h.bottom - h.top)) {
            g.squeeze[i] = (h.bottom - e.top) / (e.bottom - e.top);
            g.squeezeTop[i] = e.top;
        }
    }
    return g;
}

// A one-character layout with no squeeze, used to measure a glyph on its own.
Glyphs single(const wxString& c, const Type& type) {
    Glyphs g;
    wxImage scratch(4, 4);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(scratch));
    gc->SetFont(referenceFont(type), *wxWHITE);
    gc->GetTextExtent(c, &g.width, &g.height);
    g.chars = {c};
    g.advance = {0.0};
    g.squeeze = {1.0};
    g.squeezeTop = {0.0};
    return g;
}

// scale maps reference units to pixels, tracking is extra pixels per gap between letters, and x, y
// place the pen origin in the window.
struct Placement {
    double scale = 1, tracking = 0, x = 0, y = 0;
};

Mask render(int w, int h, const Glyphs& g, const Type& type, const Placement& p) {
    return drawMask(w, h, [&](wxGraphicsContext& gc) {
        gc.SetFont(referenceFont(type), *wxWHITE);
        gc.Translate(p.x, p.y);
        gc.Scale(p.scale, p.scale);
        for (size_t i = 0; i < g.chars.size(); ++i) {
            // Tracking is divided by scale because it is added after gc.Scale, in reference units;
            // the i-th character gets i gaps.
            const double x = g.advance[i] + double(i) * p.tracking / p.scale;
            if (g.squeeze[i] == 1.0) {
                gc.DrawText(g.chars[i], x, 0);
                continue;
            }
            // Scales the glyph about its ink top. A reference point at height v lands at
            // squeezeTop + squeeze·(v − squeezeTop), so the top stays put and the bottom rises to
            // the H's.
            gc.PushState();
            gc.Translate(0, g.squeezeTop[i]);
            gc.Scale(1.0, g.squeeze[i]);
            gc.DrawText(g.chars[i], x, -g.squeezeTop[i]);
            gc.PopState();
        }
    });
}

// Ink extents at the reference size, in reference units from the pen origin.
Extents referenceInk(const Glyphs& g, const Type& type) {
    // The margin leaves room for ink that overhangs the measured text extent on any side.
    const int margin = 40;
    const int w = int(std::ceil(g.width)) + 2 * margin, h = int(std::ceil(g.height)) + 2 * margin;
    const Mask m = render(w, h, g, type, {1.0, 0.0, double(margin), double(margin)});
    Box b{};
    // The 0.5 threshold plus the +1 on x1 and y1 give outer pixel edges; text that draws no ink at
    // all throws.
    if (!m.inkBox(0.5f, b)) throw std::runtime_error("lettering without ink");
    return {double(b.x0 - margin), double(b.x1 + 1 - margin), double(b.y0 - margin),
            double(b.y1 + 1 - margin)};
}

// Returns -1, 0 or 1.
int sign(int v) {
    return (v > 0) - (v < 0);
}

}  // namespace

Mask letter(int canvasWidth, int canvasHeight, const Setting& s) {
    const Glyphs g = measure(s.text, s.type);
    const Extents ink = referenceInk(g, s.type);
    const size_t n = g.chars.size();
    const Box& box = s.box;

    // In Cap mode, H's ink top and bottom set the scale so that capitals are exactly box.height()
    // pixels tall.
    double capTop = 0, capBottom = 0;
    if (s.vertical == Setting::Vertical::Cap) {
        const Extents cap = referenceInk(measure("H", s.type), s.type);
        capTop = cap.top;
        capBottom = cap.bottom;
    }

    // Work in a window around the box; the box sits `margin` pixels in.
    const int margin = 24;
    // The window is larger than the box, so ink that falls outside the box shows up in the fit and
    // is penalised.
    const int w = box.width() + 2 * margin, h = box.height() + 2 * margin;
    const Box local{margin, margin, margin + box.width() - 1, margin + box.height() - 1};

    // Insets of the ink's continuous edges from the box's outer pixel edges,
    // adjusted until the measured ink sits exactly on the box's rows and columns.
    double inLeft = 0, inRight = 0, inTop = 0, inBottom = 0;
    // Each round moves every inset by 0.04 px against the sign of its miss, so within 80 rounds an
    // inset travels at most 3.2 px.
    const double step = 0.04;
    Placement best;
    int bestMiss = 1 << 30;
    int bestSides[4] = {0, 0, 0, 0};
    for (int round = 0; round < 80; ++round) {
        Placement p;
        const double top = local.y0 + inTop, bottom = local.y1 + 1 - inBottom;
        if (s.vertical == Setting::Vertical::Ink) {
            // The reference ink height is stretched over the target span. For example, a 20 px box
            // with zero insets and ink from -70 to 0 gives scale 20/70 ≈ 0.286.
            p.scale = (bottom - top) / (ink.bottom - ink.top);
            p.y = top - p.scale * ink.top;
        } else {
            p.scale = box.height() / (capBottom - capTop);
            p.y = local.y0 - p.scale * capTop;
        }
        const double inkWidth = p.scale * (ink.right - ink.left);
        if (s.horizontal == Setting::Horizontal::Fill) {
            const double left = local.x0 + inLeft, right = local.x1 + 1 - inRight;
            // Spreads the difference between target width and ink width evenly over the n−1 gaps,
            // and the result may be negative. A single character gets no tracking, and its scale
            // is capped so it fits the width.
            p.tracking = n > 1 ? ((right - left) - inkWidth) / double(n - 1) : 0.0;
            if (n == 1) p.scale = std::min(p.scale, (right - left) / (ink.right - ink.left));
            p.x = left - p.scale * ink.left;
        } else {
            p.tracking = s.tracking;
            const double total = inkWidth + double(n - 1) * s.tracking;
            // The box's middle is taken between its pixel edges, at (x0 + x1 + 1)/2.
            p.x = (local.x0 + local.x1 + 1) / 2.0 - total / 2.0 - p.scale * ink.left;
        }

        const Mask m = render(w, h, g, s.type, p);
        Box got{};
        m.inkBox(kInk, got);
        // Axes that are not fitted keep their misses at zero, so they neither cost nor move.
        int dl = 0, dr = 0, dt = 0, db = 0;
        if (s.horizontal == Setting::Horizontal::Fill) {
            dl = got.x0 - local.x0;  // > 0: ink starts inside the box
            dr = local.x1 - got.x1;
        }
        if (s.vertical == Setting::Vertical::Ink) {
            dt = got.y0 - local.y0;
            db = local.y1 - got.y1;
        }
        // Ink outside the box weighs more than ink falling short of it.
        auto cost = [](int d) { return d < 0 ? -4 * d : d; };
        // For example, dl = −1 (one column outside the box) costs 4, while dl = +1 costs 1.
        const int miss = cost(dl) + cost(dr) + cost(dt) + cost(db);
        if (miss < bestMiss) {
            bestMiss = miss;
            best = p;
            bestSides[0] = dl, bestSides[1] = dr, bestSides[2] = dt, bestSides[3] = db;
        }
        if (miss == 0) break;
        // A positive miss means the ink falls short, so the inset shrinks and the target edge
        // moves outward; a negative miss moves it inward.
        inLeft -= step * sign(dl);
        inRight -= step * sign(dr);
        inTop -= step * sign(dt);
        inBottom -= step * sign(db);
    }

    // Reports the em size as scale times the reference points, converted from points to pixels at
    // 96 per inch.
    if (std::getenv("OBRELLE_ARTWORK_VERBOSE"))
        std::fprintf(stderr, "%-44s em %5.2f px  tracking %+5.2f px  short by l %d r %d t %d b %d\n",
                     s.text.c_str(), best.scale * kReferencePoints * 96.0 / 72.0, best.tracking, bestSides[0],
                     bestSides[1], bestSides[2], bestSides[3]);

    Mask placed = render(w, h, g, s.type, best);
    // Axes that are not fitted keep the whole window, so Cap-mode descenders and centred text are
    // not clipped.
    Box keep{0, 0, w - 1, h - 1};
    if (s.horizontal == Setting::Horizontal::Fill) {
        keep.x0 = local.x0;
        keep.x1 = local.x1;
    }
    if (s.vertical == Setting::Vertical::Ink) {
        keep.y0 = local.y0;
        keep.y1 = local.y1;
    }
    placed.clipTo(keep);
    // pow(v, 1/weight) raises partial coverage and leaves 0 and 1 alone; weight 2 turns 0.25 into
    // 0.5.
    if (s.weight != 1.0)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) placed(x, y) = std::pow(placed(x, y), float(1.0 / s.weight));

    Mask out(canvasWidth, canvasHeight);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Maps a window pixel back to the canvas through the box origin less the margin;
            // pixels off the canvas are dropped.
            const int cx = box.x0 - margin + x, cy = box.y0 - margin + y;
            if (cx >= 0 && cy >= 0 && cx < canvasWidth && cy < canvasHeight) out(cx, cy) = placed.at(x, y);
        }
    return out;
}

}  // namespace art
