#include "display/ControlStyle.h"

#include <wx/window.h>

#include <gtk/gtk.h>

namespace obrelle {

namespace {

// Sized to the 24 x 275 slider and 30 x 21 field places the face keeps free.
// The rules reach only the widgets the provider is added to, so the bare
// node names select nothing else.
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

// One provider for all the face's controls, kept for the whole run.
GtkStyleProvider* faceStyle()
{
    static GtkCssProvider* provider = [] {
        GtkCssProvider* p = gtk_css_provider_new();
        gtk_css_provider_load_from_data(p, kStyle, -1, nullptr);
        return p;
    }();
    return GTK_STYLE_PROVIDER(provider);
}

void styleWidget(GtkWidget* widget, gpointer provider)
{
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), static_cast<GtkStyleProvider*>(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // A provider on a widget does not reach its child widgets (only its own
    // inner parts, such as a scale's trough): a control built from several
    // widgets gets it on each.
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), styleWidget, provider);
}

} // namespace

void applyControlStyle(wxWindow* control)
{
    if (GtkWidget* widget = control->GetHandle())
        styleWidget(widget, faceStyle());
}

} // namespace obrelle
