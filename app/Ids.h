// Window and command ids of the main window, its controls and menu items.
#pragma once

namespace obrelle::ids {

enum : int {
    mainWindow = 10000,
    grainSizeSlider = 10004,
    startSlider = 10005,
    endSlider = 10006,
    grainRateSlider = 10007,
    jitterSlider = 10008,
    jitterText = 10009,
    ampLevelSlider = 10010,
    ampLevelText = 10011,
    grainRateText = 10012,
    grainSizeText = 10013,
    bufferRateSlider = 10014,
    bufferRateText = 10015,
    scanRateSlider = 10016,
    scanRateText = 10017,
    browseForAudio = 10018,
    output16Bit = 10020,
    startGrains = 10021,
    stopGrains = 10022,
    record = 10023,
    stopRecording = 10024,
    help = 10025,
    aboutObrelle = 10026,
    waveformView = 10027,
    output24Bit = 10028,
    aboutBox = 10029,
    buffer128 = 10030,
    buffer256 = 10031,
    buffer512 = 10032,
    buffer1024 = 10033,
    buffer64 = 10035,
    buffer32 = 10036,
    buffer16 = 10037,
    buffer8 = 10038,
    buffer4 = 10039,
    buffer2 = 10040,
    buffer1 = 10041,
    presetChoice = 10044,
    website = 10045,
    liveInput = 10046,
    saveFrozenSound = 10047,
    freeze = 10048,
    liveBuffer5 = 10050,
    liveBuffer10 = 10051,
    liveBuffer20 = 10052,
    liveBuffer30 = 10053,
    liveBuffer60 = 10054,
    // The "OSC Control" submenu: listening on or off, and its port.
    oscListen = 10060,
    oscPort = 10061,
    // The "Output Device" submenu: "Default", then one id per device listed.
    outputDeviceDefault = 10100,
    outputDeviceFirst = 10101,
    outputDeviceLast = 10199,
    // The "Input Device" submenu, likewise.
    inputDeviceDefault = 10200,
    inputDeviceFirst = 10201,
    inputDeviceLast = 10299,
};

// The "Buffer Size" submenu: each item's id, its label and the frames per
// buffer it chooses, in menu order.
struct BufferSizeItem {
    int id;
    const char* label;
    int frames;
};
inline constexpr BufferSizeItem kBufferSizeItems[] = {
    {buffer1, "1 Samples", 1},       {buffer2, "2 Samples", 2},       {buffer4, "4 Samples", 4},
    {buffer8, "8 Samples", 8},       {buffer16, "16 Samples", 16},    {buffer32, "32 Samples", 32},
    {buffer64, "64 Samples", 64},    {buffer128, "128 Samples", 128}, {buffer256, "256 Samples", 256},
    {buffer512, "512 Samples", 512}, {buffer1024, "1024 Samples", 1024},
};

// The "Live Buffer Length" submenu: each item's id, label and seconds.
struct LiveBufferItem {
    int id;
    const char* label;
    int seconds;
};
inline constexpr LiveBufferItem kLiveBufferItems[] = {
    {liveBuffer5, "5 Seconds", 5},   {liveBuffer10, "10 Seconds", 10}, {liveBuffer20, "20 Seconds", 20},
    {liveBuffer30, "30 Seconds", 30}, {liveBuffer60, "60 Seconds", 60},
};

} // namespace obrelle::ids
