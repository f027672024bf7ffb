// The live view: a panel laid over the waveform view that draws the cached
// picture of the sound with the scan region, the scan line and the live
// grains over it, and the face's signs of the cloud (playing or stopped,
// peak meter, dropouts). A timer of its own, about 30 times a second, takes
// the newest snapshot the audio callback published and repaints only what
// changed. GUI thread only.
#pragma once

#include "display/LiveView.h"
#include "engine/ViewSnapshot.h"

#include <wx/bitmap.h>
#include <wx/statbmp.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <chrono>
#include <vector>

namespace obrelle {

class MurkwellWindow;

class LiveViewPanel : public wxWindow {
public:
    static constexpr int kFrameMilliseconds = 33;

    // Takes the place of `picture` (which goes on holding the waveform's
    // picture, hidden) and reads what `exchange` is given.
    LiveViewPanel(MurkwellWindow& window, wxStaticBitmap* picture, ViewExchange& exchange);
    ~LiveViewPanel() override;

    // One frame: the newest snapshot, the face's signs, and repaints of what
    // changed. The timer calls it; tests may too.
    void update();

    // What the view draws now, and the signs the face shows.
    LiveFrame frame() const;
    const FaceSigns& signs() const { return signs_; }

    // Draws the view as the panel paints it, on any device context.
    void paintView(wxDC& dc);
    // The frame the last paint drew (its marks copied), for checking the
    // screen against.
    const LiveFrame& paintedFrame() const { return paintedFrame_; }

private:
    void onPaint(wxPaintEvent& event);
    void onTimer(wxTimerEvent& event);
    // Takes the picture again when the view was given a new one.
    bool refreshPicture();
    // A live buffer: draws its picture again from the overview when more
    // has arrived since the last time.
    bool refreshLivePicture();

    MurkwellWindow& window_;
    wxStaticBitmap* picture_;
    ViewExchange& exchange_;
    wxBitmap shown_;
    bool showsSound_ = false;
    RgbRaster plain_, dim_, scratch_;
    int64_t liveDrawn_ = -1;  // frames summarised when the live picture was drawn
    LiveFrame paintedFrame_;
    std::vector<GrainMark> paintedMarks_;

    FaceSigns signs_;
    bool wasPlaying_ = false;
    uint64_t dropoutBase_ = 0;
    std::chrono::steady_clock::time_point lastUpdate_;
    std::chrono::steady_clock::time_point overUntil_;

    // What the last repaint was asked for, to skip frames that change nothing.
    struct Painted {
        int32_t total = -1, start = 0, end = 0;
        bool playing = false;
        uint64_t buffer = 0;
        bool frozen = false;
        bool operator==(const Painted& o) const
        {
            return total == o.total && start == o.start && end == o.end && playing == o.playing &&
                   buffer == o.buffer && frozen == o.frozen;
        }
    } painted_;

    wxTimer timer_;
};

} // namespace obrelle
