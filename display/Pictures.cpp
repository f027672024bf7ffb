/*
 * Looks embedded resources up by name and decodes each as a PNG from an in-memory stream. A
 * missing or undecodable resource gives an invalid image: bitmapResource returns an invalid bitmap
 * for it, and iconResource leaves that size out of its bundle.
 */
#include "display/Pictures.h"

#include "resources/Resources.h"

#include <wx/image.h>
#include <wx/mstream.h>

namespace obrelle {

namespace {

wxImage imageResource(const std::string& name)
{
    const EmbeddedResource* r = findResource(name);
    if (!r)
        return wxImage();
    wxMemoryInputStream in(r->data, r->size);
    return wxImage(in, wxBITMAP_TYPE_PNG);
}

} // namespace

wxBitmap bitmapResource(const char* name)
{
    const wxImage image = imageResource(name);
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

wxIconBundle iconResource(const char* name)
{
    wxIconBundle icons;
    // Sizes are tried largest first, each looked up as NAME-SIZE, for example NAME-48.
    for (const int size : {96, 64, 48, 32, 16}) {
        const wxImage image = imageResource(std::string(name) + "-" + std::to_string(size));
        if (image.IsOk()) {
            wxIcon icon;
            icon.CopyFromBitmap(wxBitmap(image));
            icons.AddIcon(icon);
        }
    }
    return icons;
}

} // namespace obrelle
