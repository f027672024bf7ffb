#include "display/ControlStyle.h"

#include <gtk/gtk.h>

namespace obrelle {

namespace {

// Sized to the 24 x 275 slider and 30 x 21 field places the face keeps free.
const char* const kStyle = R"(
scale { min-height: 18px; padding: 0 6px; }
scale trough { min-height: 4px; border: none; border-radius: 2px; background-color: #c3c98d; }
scale highlight { border-radius: 2px; background-color: #8e9a2e; }
scale slider {
    min-width: 14px; min-height: 14px; margin: -6px 0; border-radius: 8px;
    border-style: solid; border-width: 1px; border-color: #68731c;
    background-image: radial-gradient(circle, #ffffff 30%, #e9ecc9);
    box-shadow: 0 1px 1px rgba(40, 45, 5, 0.35);
}
scale slider:hover { border-color: #4f5812; }
entry {
    min-height: 0; min-width: 0; padding: 0 2px; font-size: 8pt;
    border: 1px solid #9ea560; border-radius: 3px; background-color: #fdfdf6; color: #1f2208;
}
entry:focus { border-color: #68731c; }
)";

} // namespace

void applyControlStyle()
{
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen)
        return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

} // namespace obrelle
