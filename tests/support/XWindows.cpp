// Other programs' windows on the test's display, reached as a window
// manager would. Apart from the rest: X11's headers clash with the toolkit's.
#include "tests/support/GuiSupport.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace obrelle::testing {

// The visible windows of process `pid`: its main window ("Obrelle") when
// `main`, otherwise every other one.
std::vector<unsigned long> windowsOf(int pid, bool main)
{
    std::vector<unsigned long> ids;
    const std::string command = "xdotool search --onlyvisible --pid " + std::to_string(pid) + " '' 2>/dev/null";
    FILE* list = popen(command.c_str(), "r");
    unsigned long id = 0;
    GdkDisplay* gdk = gdk_display_get_default();
    while (list && std::fscanf(list, "%lu", &id) == 1) {
        char* name = nullptr;
        // (A window may be gone by now: X's error for it is not the test's.)
        gdk_x11_display_error_trap_push(gdk);
        const bool isMain = XFetchName(GDK_DISPLAY_XDISPLAY(gdk), id, &name) != 0 && name &&
                            std::string(name) == "Obrelle";
        gdk_x11_display_error_trap_pop_ignored(gdk);
        if (name)
            XFree(name);
        if (isMain == main)
            ids.push_back(id);
    }
    if (list)
        pclose(list);
    return ids;
}

// Asks the window to close, as a window manager's close button does. A
// window that has closed meanwhile is left alone.
void askToClose(unsigned long window)
{
    GdkDisplay* gdk = gdk_display_get_default();
    Display* display = GDK_DISPLAY_XDISPLAY(gdk);
    gdk_x11_display_error_trap_push(gdk);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    gdk_x11_display_error_trap_pop_ignored(gdk);
}

} // namespace obrelle::testing
