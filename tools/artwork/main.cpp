// Draws every picture the program embeds and writes them as PNG files.
//
//   obrelle-artwork <directory>
//
// Needs a display for wxWidgets (tools/artwork/generate runs it under Xvfb).
// The output depends only on this code and the DejaVu fonts: all texture
// comes from fixed seeds, and the font settings are our own.
#include "Pictures.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const char* const kFontDir = "/usr/share/fonts/truetype/dejavu";

// Fonts come only from DejaVu and are drawn from unhinted outlines, so the
// lettering lands where the fitting code measures it, whatever the machine's
// own font settings are. Must run before anything starts fontconfig.
bool useOwnFontSettings(std::filesystem::path& dir) {
    if (!std::filesystem::exists(std::filesystem::path(kFontDir) / "DejaVuSans.ttf")) {
        std::fprintf(stderr, "obrelle-artwork: needs the DejaVu fonts in %s (fonts-dejavu-core)\n", kFontDir);
        return false;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "obrelle-artwork-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return false;
    dir = pattern;
    std::ofstream conf(dir / "fonts.conf");
    conf << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
         << "  <dir>" << kFontDir << "</dir>\n"
         << "  <cachedir>" << (dir / "cache").string() << "</cachedir>\n"
         << "  <match target=\"font\">\n"
         << "    <edit name=\"antialias\" mode=\"assign\"><bool>true</bool></edit>\n"
         << "    <edit name=\"hinting\" mode=\"assign\"><bool>false</bool></edit>\n"
         << "    <edit name=\"hintstyle\" mode=\"assign\"><const>hintnone</const></edit>\n"
         << "    <edit name=\"rgba\" mode=\"assign\"><const>none</const></edit>\n"
         << "  </match>\n</fontconfig>\n";
    conf.close();
    return conf && setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1) == 0;
}

bool write(const std::string& dir, const std::string& name, const art::Picture& p, bool alpha = false) {
    const std::string path = dir + "/" + name + ".png";
    if (!p.save(path, alpha)) {
        std::fprintf(stderr, "obrelle-artwork: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s (%d x %d)\n", path.c_str(), p.width(), p.height());
    return true;
}

int run(const std::string& dir) {
    using namespace art;
    bool ok = true;
    ok = write(dir, "IDB_MURKWELL", windowFace(false)) && ok;
    ok = write(dir, "IDB_MURKWELLRECORDING", windowFace(true)) && ok;
    ok = write(dir, "IDB_CLOUD", emptyCloud()) && ok;
    ok = write(dir, "IDB_ABOUTOBRELLE", aboutCloud()) && ok;
    ok = write(dir, "IDB_CLIPOFF", clipLight(false)) && ok;
    ok = write(dir, "IDB_CLIPON", clipLight(true)) && ok;
    ok = write(dir, "IDB_LIMITEROFF", limiterLight(false)) && ok;
    ok = write(dir, "IDB_LIMITERON", limiterLight(true)) && ok;
    ok = write(dir, "IDB_CLIPMASK", lightMask(39, 17)) && ok;
    ok = write(dir, "IDB_LIMITERMASK", lightMask(52, 17)) && ok;
    for (int size : {96, 64, 48, 32, 16})
        ok = write(dir, "AAAAAAAA-" + std::to_string(size), icon(size), true) && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: obrelle-artwork <output directory>\n");
        return 2;
    }
    std::filesystem::path fontDir;
    if (!useOwnFontSettings(fontDir)) return 1;
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "obrelle-artwork: cannot start wxWidgets (no display?)\n");
        std::error_code ignored;
        std::filesystem::remove_all(fontDir, ignored);
        return 1;
    }
    // Errors go to the terminal, never to a dialog nobody can see.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxImage::AddHandler(new wxPNGHandler);
    int status = 1;
    try {
        status = run(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "obrelle-artwork: %s\n", e.what());
    }
    wxEntryCleanup();
    std::error_code ignored;
    std::filesystem::remove_all(fontDir, ignored);
    return status;
}
