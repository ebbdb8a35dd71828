#include "shell/gtk/prompt_accept.hpp"

namespace corvane::shell::gtk {
namespace {

constexpr const char* kPrompted = "corvane-prompt-accept";

// A key release ends the button's pause at once, as when the user lets go of Enter early, and the
// button clicks. Sent on the next turn of the main loop: the chooser activates the button from
// inside its own handlers, and a click there would close the dialog under them.
gboolean release_key(gpointer data) {
  auto* button = static_cast<GtkWidget*>(data);
  GdkWindow* window = gtk_widget_get_window(button);
  if (gtk_widget_get_realized(button) && window != nullptr) {
    GdkEvent* release = gdk_event_new(GDK_KEY_RELEASE);
    release->key.window = static_cast<GdkWindow*>(g_object_ref(window));
    release->key.send_event = TRUE;
    release->key.time = GDK_CURRENT_TIME;
    release->key.keyval = GDK_KEY_Return;
    // Straight to the button's own handler: the pause is the button's, and no one else's
    // handler is to see a key that was never pressed.
    GTK_WIDGET_GET_CLASS(button)->key_release_event(button, &release->key);
    gdk_event_free(release);
  }
  return G_SOURCE_REMOVE;
}

// Runs after the button's own activation, which has started its pause.
void end_pause(GtkWidget* button, gpointer /*data*/) {
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, release_key, g_object_ref(button), g_object_unref);
}

// The shown chooser dialog of `parent` not handled yet, if any.
GtkDialog* shown_chooser(GtkWindow* parent) {
  GtkDialog* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    auto* window = static_cast<GtkWindow*>(item->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_window_get_transient_for(window) == parent &&
        gtk_widget_get_visible(GTK_WIDGET(window)) &&
        g_object_get_data(G_OBJECT(window), kPrompted) == nullptr) {
      found = GTK_DIALOG(window);
    }
  }
  g_list_free(windows);
  return found;
}

}  // namespace

void make_accept_prompt(GtkWindow* parent) {
  GtkDialog* dialog = shown_chooser(parent);
  if (dialog == nullptr) return;
  GtkWidget* accept = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_ACCEPT);
  if (!GTK_IS_BUTTON(accept)) return;
  g_object_set_data(G_OBJECT(dialog), kPrompted, GINT_TO_POINTER(1));
  g_signal_connect(accept, "activate", G_CALLBACK(end_pause), nullptr);
}

}  // namespace corvane::shell::gtk
