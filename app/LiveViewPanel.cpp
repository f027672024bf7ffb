/*
 * Drives the live view over the waveform picture and the face's signs. A 33 ms timer calls update,
 * which reads the newest snapshot from the exchange, works out the next signs (playing, dropouts
 * since play began, a peak meter with a one-second clip hold) and refreshes only the face
 * rectangles whose sign changed. The picture is cached as a plain and a dimmed raster. They are
 * rebuilt when the hidden bitmap gets a new picture, or for a live source when the overview has
 * summarised more frames. frame() composes what to draw from the engine and the snapshot,
 * paintView draws it, and the window reads the signs back to paint its face.
 */
#include "app/LiveViewPanel.h"

#include "app/MurkwellWindow.h"

#include <wx/dcclient.h>

namespace obrelle {

namespace {

// How long the meter's clip mark stays lit after a peak reached it.
constexpr std::chrono::milliseconds kOverHold(1000);

} // namespace

LiveViewPanel::LiveViewPanel(MurkwellWindow& window, wxStaticBitmap* picture, ViewExchange& exchange)
    : wxWindow(&window, wxID_ANY, picture->GetPosition(), picture->GetSize(), wxBORDER_NONE, "liveView"),
      window_(window), picture_(picture), exchange_(exchange), timer_(this)
{
    // Every pixel is painted from the composed frame: no erasing, no flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // The panel covers the bitmap's rectangle; the hidden bitmap still holds the picture that
    // refreshPicture reads.
    picture_->Hide();
    // Dropouts counted before the panel existed are not shown.
    dropoutBase_ = exchange_.dropouts.load(std::memory_order_relaxed);
    lastUpdate_ = std::chrono::steady_clock::now();
    // Builds the rasters before the first paint or tick.
    refreshPicture();
    Bind(wxEVT_PAINT, &LiveViewPanel::onPaint, this);
    Bind(wxEVT_TIMER, &LiveViewPanel::onTimer, this);
    timer_.Start(kFrameMilliseconds);
}

LiveViewPanel::~LiveViewPanel()
{
    timer_.Stop();
}

bool LiveViewPanel::refreshPicture()
{
    const wxBitmap& now = picture_->GetBitmap();
    // An empty raster is rebuilt even when the bitmap is unchanged, so the first call always takes
    // the picture.
    if (now.IsSameAs(shown_) && plain_.width > 0)
        return false;
    shown_ = now;
    // The cloud picture means no sound is shown, and frame() then returns an empty frame.
    showsSound_ = !now.IsSameAs(window_.cloudPicture());
    plain_ = rasterOf(now);
    dim_ = dimmedRaster(plain_);
    // Forces refreshLivePicture to draw the live buffer again onto the fresh raster.
    liveDrawn_ = -1;
    refreshLivePicture();
    return true;
}

bool LiveViewPanel::refreshLivePicture()
{
    if (!window_.isLive() || !showsSound_ || plain_.width <= 0)
        return false;
    const LiveOverview& overview = exchange_.overview;
    const int64_t written = overview.framesSummarised();
    // No frames summarised since the last draw, so nothing to redraw.
    if (written == liveDrawn_)
        return false;
    liveDrawn_ = written;
    // A few thousand chunk extremes, summarised as the frames arrived.
    drawLiveBuffer(plain_, plain_.width, plain_.height, written, overview.capacityFrames(), overview.chunkFrames(),
                   [&overview](int64_t n) { return overview.chunk(n); });
    // The dimmed copy follows the plain raster it derives from.
    dim_ = dimmedRaster(plain_);
    return true;
}

LiveFrame LiveViewPanel::frame() const
{
    LiveFrame f;
    const EngineState& engine = window_.engineState();
    if (!showsSound_)
        return f;
    // The GUI thread writes totalSamples itself, and only while stopped.
    f.totalSamples = engine.totalSamples;
    if (window_.isLive()) {
        // Places by age, as the callback worked them out for the buffer it
        // rendered (see ViewSnapshot); nothing to show before the first.
        f.frozen = window_.isFrozen();
        const ViewSnapshot* s = exchange_.latest();
        // No snapshot yet, one that is not live, one from a buffer of another length, or one
        // holding nothing: only the scan end is set.
        if (!s || !s->live || s->totalSamples != f.totalSamples || s->liveHeld == 0) {
            f.scanEnd = f.totalSamples;
            return f;
        }
        f.scanStart = s->scanStart;
        f.scanEnd = s->scanEnd;
        f.showScan = true;
        f.scanPosLeft = s->scanPosLeft;
        f.scanPosRight = s->scanPosRight;
        // Grain marks are shown only while sound plays.
        if (window_.isStreamRunning()) {
            f.marks = s->marks;
            f.markCount = s->markCount;
        }
        return f;
    }
    f.scanStart = engine.scanStart.load(std::memory_order_relaxed);
    f.scanEnd = engine.scanEnd.load(std::memory_order_relaxed);
    f.showScan = true;
    const ViewSnapshot* s = exchange_.latest();
    if (s && s->totalSamples == f.totalSamples) {
        f.scanPosLeft = s->scanPosLeft;
        f.scanPosRight = s->scanPosRight;
        if (window_.isStreamRunning()) {
            f.marks = s->marks;
            f.markCount = s->markCount;
        }
    } else {
        // Nothing played of this sound yet: grains will start at Start.
        f.scanPosLeft = f.scanStart;
        // With Start at 1000, the scan line covers 1000 to 1001.
        f.scanPosRight = f.scanStart + 1;
    }
    return f;
}

void LiveViewPanel::update()
{
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - lastUpdate_).count();
    lastUpdate_ = now;
    bool pictureChanged = refreshPicture();
    // The live refresh is called first so the || cannot skip it.
    pictureChanged = refreshLivePicture() || pictureChanged;
    const ViewSnapshot* taken = exchange_.take();
    const bool playing = window_.isStreamRunning();

    FaceSigns next = signs_;
    next.playing = playing;
    // With a base of 12 and a counter of 15, the face shows 3 dropouts.
    if (playing && !wasPlaying_)
        dropoutBase_ = exchange_.dropouts.load(std::memory_order_relaxed);
    wasPlaying_ = playing;
    next.dropouts = exchange_.dropouts.load(std::memory_order_relaxed) - dropoutBase_;
    // With no new snapshot or while stopped, the peak is 0 and the meter falls.
    const float peak = taken && playing ? taken->peak : 0.0f;
    if (peak >= 1.0f)
        overUntil_ = now + kOverHold;
    next.over = now < overUntil_;
    next.meterDb = meterLevel(signs_.meterDb, peak, seconds);

    if (next.playing != signs_.playing)
        window_.RefreshRect(kPlayingSignRect, false);
    if (next.dropouts != signs_.dropouts)
        window_.RefreshRect(kDropoutRect, false);
    // Repainted only when the filled height of the bar changes.
    if (meterFill(next.meterDb, kMeterBar.height) != meterFill(signs_.meterDb, kMeterBar.height) ||
        next.over != signs_.over)
        window_.RefreshRect(kMeterRect, false);
    signs_ = next;

    const LiveFrame f = frame();
    const ViewSnapshot* latest = exchange_.latest();
    const Painted p{f.totalSamples, f.scanStart, f.scanEnd, playing, latest ? latest->buffer : 0, f.frozen};
    if (pictureChanged || !(p == painted_)) {
        painted_ = p;
        Refresh(false);
    }
}

void LiveViewPanel::paintView(wxDC& dc)
{
    refreshPicture();
    paintedFrame_ = frame();
    // The marks are copied so paintedFrame keeps them after later snapshots.
    paintedMarks_.assign(paintedFrame_.marks, paintedFrame_.marks + paintedFrame_.markCount);
    paintedFrame_.marks = paintedFrame_.marks ? paintedMarks_.data() : nullptr;
    drawLiveView(dc, plain_, dim_, paintedFrame_, scratch_);
}

void LiveViewPanel::onPaint(wxPaintEvent& /*event*/)
{
    wxPaintDC dc(this);
    paintView(dc);
}

void LiveViewPanel::onTimer(wxTimerEvent& /*event*/)
{
    update();
}

// The window's hook: the live view goes over the waveform view once the
// controls are built.
void MurkwellWindow::buildLiveView()
{
    // The exchange is built here, on the GUI thread, before any callback.
    liveView = new LiveViewPanel(*this, waveformView, processView());
}

void MurkwellWindow::paintLiveSigns(wxDC& dc) const
{
    // No signs to draw before buildLiveView has run.
    if (!liveView)
        return;
    const FaceSigns& s = liveView->signs();
    drawPlayingSign(dc, s.playing);
    drawDropoutSign(dc, s.dropouts);
    drawMeter(dc, s.meterDb, s.over);
}

} // namespace obrelle
