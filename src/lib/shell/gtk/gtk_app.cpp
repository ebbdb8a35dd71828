// The GTK 3 + WebKitGTK back-end of the shell.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/bridge_script.hpp"
#include "shell/gtk/gtk_desktop.hpp"
#include "shell/gtk/gtk_support.hpp"
#include "shell/gtk/ipc_endpoint.hpp"
#include "shell/gtk/own_scheme.hpp"
#include "shell/gtk/window_close.hpp"
#include "shell/shell.hpp"

namespace corvane::shell {
namespace gtk {
namespace {

// The origin of the program's own scheme. Navigation checks and the bridge's endpoint URL are
// built from it.
std::string own_origin() { return std::string(config::kOwnOrigin); }

// Joins the base directory and the identifier. For example, "/var/data" and "app" give
// "/var/data/app". The string is copied before the GLib buffer is freed.
std::string user_dir(const gchar* base, const std::string& identifier) {
  gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
  std::string out(path);
  g_free(path);
  return out;
}

void add_script(WebKitUserContentManager* content, const std::string& source,
                const char* world = nullptr) {
  // Scripts go into the top frame only, at document start, so the bridge exists before the page's
  // own scripts run.
  constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  constexpr auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  // With a world name the script runs in that isolated script world instead of the page's. The
  // local reference is released once the manager has the script.
  WebKitUserScript* script =
      world
          ? webkit_user_script_new_for_world(source.c_str(), frames, time, world, nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), frames, time, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

#ifdef CORVANE_AUTOMATION
// Test build only: every policy violation of the page from its first moment on, for the tests
// that show the bridge's first call raises none.
constexpr const char* kViolationRecorder = R"JS((() => {
  const seen = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    seen.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  Object.defineProperty(window, "__CORVANE_POLICY_VIOLATIONS__", { value: seen });
})();
)JS";

// use_test_arguments sets these, and they must be set before create_app for the constructor to see
// automation.
struct TestArguments {
  bool automation = false;
  bool report_load = false;
} test_arguments;
#endif

bool is_ipc_path(const char* path) {
  // This is a prefix test, so any path under the IPC path counts as the endpoint.
  return path != nullptr && std::string_view(path).starts_with(config::kIpcPath);
}

bool names_ipc_endpoint(const char* uri) {
  // A URI that does not parse is not the endpoint. The parsed URI is released when the pointer
  // leaves scope.
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr),
                                                       g_uri_unref);
  return parsed && is_ipc_path(g_uri_get_path(parsed.get()));
}

// The window only ever shows the program's own page: a dropped file or a stray link must not
// replace it. Outward links go through the link opener instead. Frames are asked too, and no
// frame or form ever goes to the IPC endpoint.
gboolean keep_to_own_origin(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer) {
  // Requests for a new window are always refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Only navigation actions are checked here. Returning FALSE leaves other decisions to the
  // engine's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // about:srcdoc is the preview frame's document.
  const bool own = (origin_of(uri) == own_origin() && !names_ipc_endpoint(uri)) ||
                   g_str_has_prefix(uri, "about:");
  // A navigation outside the own origin, to the endpoint, or to anything other than an about:
  // document is ignored. Returning TRUE marks the decision as handled.
  if (!own) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Switches an engine feature off by its identifier; a feature this WebKitGTK lacks is left alone.
void disable_feature(WebKitSettings* settings, std::string_view identifier) {
  // The feature list is fetched and freed on each call. Every entry with the identifier is
  // switched off, and no match changes nothing.
  std::unique_ptr<WebKitFeatureList, decltype(&webkit_feature_list_unref)> features(
      webkit_settings_get_all_features(), webkit_feature_list_unref);
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
}

// Owns the engine context, the shared content manager and the single main window. The constructor
// prepares the context and the page. run opens the window from inside the main loop and blocks
// until that loop quits.
class GtkApp final : public App {
 public:
  explicit GtkApp(AppSpec spec);
  int run() override;
  FileDialogs& dialogs() override { return dialogs_; }

 private:
  void set_up_context();
  void set_up_page();
  void open_main_window();
  WebKitWebView* create_view(bool automated);
  void on_page_note(WebKitJavascriptResult* message);
  void start_window_drag();
  void enable_automation();
  void report_load(WebKitWebView* view);

  AppSpec spec_;
  // Answers commands from both transports: the scheme's IPC path and the relay's message channel.
  IpcEndpoint ipc_;
  Ref<WebKitWebContext> context_;
  Ref<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<WindowClose> close_;  // lives as long as window_
  // Dialogs find their parent through this and get none once the window has been destroyed.
  GtkFileDialogs dialogs_{[this] { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }};
  // Set when the window cannot be created. run throws it after the loop ends.
  std::optional<std::string> window_error_;
  // True under automation, where a session's request opens the window instead of run.
  bool automated_ = false;
};

// Members initialize in declaration order, spec_ before ipc_, so ipc_ reads the commands and
// window label from the moved spec.
GtkApp::GtkApp(AppSpec spec)
    : spec_(std::move(spec)),
      ipc_(*spec_.commands, spec_.config.config.window.label, own_origin()) {
  set_up_context();
  set_up_page();
#ifdef CORVANE_AUTOMATION
  // This runs after set_up_context because it configures context_.
  if (test_arguments.automation) enable_automation();
#endif
}

void GtkApp::set_up_context() {
  const std::string& identifier = spec_.config.config.identity.identifier;
  // Website data and cache go into a folder named by the identifier under the user's data and
  // cache directories.
  const std::string data_dir = user_dir(g_get_user_data_dir(), identifier);
  const std::string cache_dir = user_dir(g_get_user_cache_dir(), identifier);
  Ref<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  context_ = Ref<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  const std::string scheme(config::kOwnScheme);
  // The own scheme is registered as secure and CORS-enabled on this context's security manager
  // before any page of it loads.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Every request of the own scheme lands here. Paths under the IPC path go to the endpoint, and
  // the rest go to the embedded files. `this` is passed without a reference, so the app must
  // outlive the context.
  webkit_web_context_register_uri_scheme(
      context_.get(), scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        auto* app = static_cast<GtkApp*>(self);
        if (is_ipc_path(webkit_uri_scheme_request_get_path(request))) {
          app->ipc_.serve(request);
        } else {
          serve_own_scheme(request, app->spec_.config);
        }
      },
      this, nullptr);
}

void GtkApp::set_up_page() {
  content_ = Ref<WebKitUserContentManager>(webkit_user_content_manager_new());
#ifdef CORVANE_AUTOMATION
  // This is added first so that it sees violations from the page's first moment, the bridge's
  // included.
  add_script(content_.get(), kViolationRecorder);
#endif
  // The bridge is given the endpoint's full URL: the own origin followed by the IPC path.
  add_script(content_.get(), bridge_script(own_origin() + std::string(config::kIpcPath)));
  add_script(content_.get(), channel_relay_script(), kRelayWorld);
  for (const auto& script : spec_.page_scripts) add_script(content_.get(), script);
  add_script(content_.get(), drag_region_script());

  // The reply channel is registered in the relay's world only, so only the relay script can post
  // commands on it.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_.get(), kMessageChannel, kRelayWorld);
  g_signal_connect(content_.get(),
                   (std::string("script-message-with-reply-received::") + kMessageChannel).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                     // Returning TRUE claims the message, and ipc_ then answers through reply.
                     static_cast<GtkApp*>(self)->ipc_.on_channel_message(message, reply);
                     return TRUE;
                   }),
                   this);
  // The window channel carries notes without replies, such as start-drag, and is registered in the
  // page's own world.
  webkit_user_content_manager_register_script_message_handler(content_.get(), kWindowChannel);
  g_signal_connect(
      content_.get(), (std::string("script-message-received::") + kWindowChannel).c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
        static_cast<GtkApp*>(self)->on_page_note(message);
      }),
      this);
}

WebKitWebView* GtkApp::create_view(bool automated) {
  // Every view shares the one context and content manager, so the scheme handler and the injected
  // scripts apply to it.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                            "user-content-manager", content_.get(),
                                            "is-controlled-by-automation", automated, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Developer tools are off, and JavaScript stays on because the page and the bridge need it.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The page's few scrolling areas scroll smoothly on the main thread. The scrolling thread
  // would give each of them, and the preview frame, composited layers painted beyond what shows:
  // over 10 MiB of the web process for nothing this page needs.
  disable_feature(settings, "ThreadedScrolling");
  // The policy handler gets no user data and decides from the request alone.
  g_signal_connect(view, "decide-policy", G_CALLBACK(keep_to_own_origin), nullptr);
  return view;
}

void GtkApp::open_main_window() {
  const auto& record = spec_.config.config.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // On failure the loop is asked to stop, and run throws the stored text.
  if (window_ == nullptr) {
    window_error_ = "the window could not be created";
    gtk_main_quit();
    return;
  }
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, record.title.c_str());
  gtk_window_set_default_size(window, record.width, record.height);
  // Only the minimum size is hinted, and the other hint fields stay zero.
  GdkGeometry hints{};
  hints.min_width = record.min_width;
  hints.min_height = record.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, record.resizable);
  gtk_window_set_decorated(window, record.decorations);
  if (record.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  const auto& icon = spec_.config.icon;
  // The pixels are wrapped, not copied, so the icon data in spec_ must outlive the pixbuf.
  GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  // The pixels are 8-bit RGBA with rows packed tight: a 32-pixel wide icon has 128 bytes per row.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  // The pixbuf and the window keep their own references, so the local ones are released.
  g_bytes_unref(pixels);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);

  WebKitWebView* view = create_view(automated_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
#ifdef CORVANE_AUTOMATION
  if (test_arguments.report_load) report_load(view);
#endif
  // This is made only after the view exists, and is reset in the destroy handler below.
  close_ = std::make_unique<WindowClose>(window, view);
  // window_ is cleared before close_ is reset and the loop quits, so later dialogs and notes find
  // no window.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* app = static_cast<GtkApp*>(self);
                     app->window_ = nullptr;
                     app->close_.reset();
                     gtk_main_quit();
                   }),
                   this);
  // When the page asks to close, destroying the toplevel runs the destroy handler above.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* closing, gpointer) {
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(closing)));
                   }),
                   nullptr);
  // For example, url "index.html" loads the own origin followed by "/index.html".
  const std::string start = own_origin() + "/" + record.url;
  webkit_web_view_load_uri(view, start.c_str());
  gtk_widget_show_all(window_);
  if (record.focus) gtk_window_present(window);
}

void GtkApp::on_page_note(WebKitJavascriptResult* message) {
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  // A note that is not a string is dropped.
  if (!jsc_value_is_string(value)) return;
  std::unique_ptr<char, decltype(&g_free)> note(jsc_value_to_string(value), g_free);
  // Comparing the char pointer with the string_view compares text, not addresses. start-drag is
  // handled here, and every other note goes to WindowClose while the window exists.
  if (note.get() == kNoteStartDrag) return start_window_drag();
  if (close_) close_->on_page_note(note.get());
}

void GtkApp::start_window_drag() {
  if (window_ == nullptr) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gint x = 0;
  gint y = 0;
  // The move starts at the pointer's root position, with button 1 as the pressed button.
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
}

int GtkApp::run() {
  // The window opens once the loop runs, as the shell's windows do.
  if (!automated_) {
    // Queued as an idle source so the window opens inside the running loop. Under automation a
    // session opens it instead.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<GtkApp*>(self)->open_main_window();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
  gtk_main();
  // A failed window setup surfaces here, after the loop has stopped. Otherwise run returns 0.
  if (window_error_) throw WindowSetupError(*window_error_);
  return 0;
}

#ifdef CORVANE_AUTOMATION
void GtkApp::report_load(WebKitWebView* view) {
  // Prints a line on each finished load for a harness that reads stdout. The flush matters because
  // stdout may be fully buffered when piped.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event) {
                     if (event == WEBKIT_LOAD_FINISHED) {
                       std::fputs("page-loaded\n", stdout);
                       std::fflush(stdout);
                     }
                   }),
                   nullptr);
}

// Test build only: WebDriver sessions ask for the window and drive it.
void GtkApp::enable_automation() {
  // Set during construction, before run, so run skips opening the window at start.
  automated_ = true;
  webkit_web_context_set_automation_allowed(context_.get(), TRUE);
  g_signal_connect(
      context_.get(), "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        auto* app = static_cast<GtkApp*>(self);
        // The session is told the product name and the package's version numbers.
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info,
                                         app->spec_.config.config.identity.product_name.c_str());
        const auto& version = app->spec_.config.package.version;
        webkit_application_info_set_version(info, version.major, version.minor, version.patch);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // A session's request for a view opens the main window on first use and returns the
        // window's only child, the web view.
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                           auto* app = static_cast<GtkApp*>(self);
                           if (app->window_ == nullptr) app->open_main_window();
                           return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(app->window_)));
                         }),
                         app);
      }),
      this);
}
#endif

}  // namespace
}  // namespace gtk

#ifdef CORVANE_AUTOMATION
void use_test_arguments(int argc, char** argv) {
  // Only these exact flags count, and every other argument is ignored.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--automation") gtk::test_arguments.automation = true;
    if (argument == "--report-load") gtk::test_arguments.report_load = true;
  }
}
#endif

std::unique_ptr<App> create_app(AppSpec spec) {
  // A missing command handler is refused before GTK starts.
  if (spec.commands == nullptr) throw std::runtime_error("no command handler");
  // This fails when no display can be opened. No command-line arguments are passed to GTK.
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open display");
  // Sets the application name GLib reports, before the app and its window are built.
  g_set_application_name(spec.config.config.identity.product_name.c_str());
  return std::make_unique<gtk::GtkApp>(std::move(spec));
}

}  // namespace corvane::shell
