#pragma once
// The file chooser answers Enter at once.

#include <gtk/gtk.h>

namespace corvane::shell::gtk {

// GTK 3 holds a button that the keyboard or a program activates pressed for 250 ms before it
// clicks, unless a key release comes first, and its file chooser activates its accept button
// twice for one Enter in the location field (at the key, then again once it has looked the typed
// name up, with no key left to release): a pick was answered 500 ms after the key here. In the
// chooser that GtkFileChooserNative shows for `parent` when no desktop portal is used, the accept
// button clicks on the main loop's next turn after it is activated. A portal's chooser is left
// alone. Call it right after the native dialog is shown.
void make_accept_prompt(GtkWindow* parent);

}  // namespace corvane::shell::gtk
