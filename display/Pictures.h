// Bitmaps and icons from the program's embedded resources, by name.
#pragma once

#include <wx/bitmap.h>
#include <wx/iconbndl.h>

namespace obrelle {

// An invalid bitmap when there is no such picture.
wxBitmap bitmapResource(const char* name);

// The icon of that name in every size it comes in (NAME-96, NAME-64, ...).
wxIconBundle iconResource(const char* name);

} // namespace obrelle
