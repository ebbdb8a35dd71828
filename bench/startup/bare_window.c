/* The baselines for the start-up benchmark: a bare WebKitGTK window loading an empty page. With
 * "--same-settings" the view is set up as the program's is: the sandbox on, a website data manager
 * with its own data and cache folders, the page served from a registered secure custom scheme and
 * threaded scrolling off;
 * "--same-settings FOLDER" serves that folder's index.html (and .gif files) instead of the empty
 * page. It prints "page-loaded" once the page has loaded, as the test build of the program does. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kEmptyPage[] = "<!doctype html><title>empty</title>";

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    fputs("page-loaded\n", stdout);
    fflush(stdout);
  }
}

/* Serves the empty page, or with a folder given, the files of that folder. */
static void serve_page(WebKitURISchemeRequest* request, gpointer root) {
  gchar* text = g_strdup(kEmptyPage);
  gsize size = strlen(kEmptyPage);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (root != NULL) {
    gchar* file = g_build_filename(root, path, NULL);
    g_free(text);
    if (!g_file_get_contents(file, &text, &size, NULL)) {
      text = g_strdup("");
      size = 0;
    }
    g_free(file);
  }
  const char* type = g_str_has_suffix(path, ".gif") ? "image/gif" : "text/html";
  GInputStream* body = g_memory_input_stream_new_from_data(text, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, body, (gint64)size, type);
  g_object_unref(body);
}

/* The program scrolls its page on the main thread. */
static void disable_threaded_scrolling(WebKitWebView* view) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); i++) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (strcmp(webkit_feature_get_identifier(feature), "ThreadedScrolling") == 0) {
      webkit_settings_set_feature_enabled(webkit_web_view_get_settings(view), feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

static WebKitWebView* view_with_program_settings(const char* root) {
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), "corvane-bench", NULL);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "corvane-bench", NULL);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, NULL);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "corvane");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "corvane");
  webkit_web_context_register_uri_scheme(context, "corvane", serve_page, (gpointer)root, NULL);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "user-content-manager", content, NULL));
  g_object_unref(content);
  g_object_unref(context);
  disable_threaded_scrolling(view);
  return view;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const gboolean same_settings = argc > 1 && strcmp(argv[1], "--same-settings") == 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  WebKitWebView* view = same_settings ? view_with_program_settings(argc > 2 ? argv[2] : NULL)
                                      : WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (same_settings) {
    webkit_web_view_load_uri(view, "corvane://localhost/index.html");
  } else {
    webkit_web_view_load_html(view, kEmptyPage, NULL);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
