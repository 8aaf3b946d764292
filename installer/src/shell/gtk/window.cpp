#include "shell/gtk/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "core/format.hpp"
#include "core/settings.hpp"
#include "shell/session.hpp"
#include "shell/shell_texts.hpp"

namespace corvanti::shell {

namespace {

// The name under which the page-side object posts its messages.
constexpr char kChannel[] = "corvanti";

// Every request to the session's unanswered origins is refused before it
// leaves (WebKit's content rules take a pattern: both schemes, any path).
static_assert(Session::kUnansweredOrigins[0] == "http://ipc.localhost" &&
              Session::kUnansweredOrigins[1] == "https://ipc.localhost");
constexpr std::string_view kRequestRules =
    R"([{"trigger": {"url-filter": "^https?://ipc\\.localhost"}, "action": {"type": "block"}}])";

// What lets another local process inspect or drive the page (and call the
// installer through it); a test build that is driven on purpose keeps them.
constexpr const char* kRemoteControlVariables[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};

// A stock action's name, as tests report it.
std::string action_name(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return "back";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return "forward";
    case WEBKIT_CONTEXT_MENU_ACTION_STOP: return "stop";
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return "reload";
    default: return std::to_string(static_cast<int>(action));
  }
}

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Runs a task on the main loop's thread, after what is already queued there
// (also when called on that thread).
void post_to_main(CommandWorker::Task task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<CommandWorker::Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new CommandWorker::Task(std::move(task)), +[](gpointer data) { delete static_cast<CommandWorker::Task*>(data); });
}

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Session& session) : session_(session) {}

  void post(Task task) override { post_to_main(std::move(task)); }
  void load(const std::string& url) override {
    if (view_) webkit_web_view_load_uri(view_, url.c_str());
  }
  void close() override {
    g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* backend = static_cast<GtkBackend*>(data);
          if (backend->window_) gtk_widget_destroy(backend->window_);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  std::expected<void, std::string> run() override {
    build();
    gtk_main();
    return {};
  }

 private:
  void build();
  void show();
  static void on_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer data);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer data);
  static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data);
  void filter_requests_then_load();

  Session& session_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

void GtkBackend::on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const Response r = backend->session_.on_resource(webkit_uri_scheme_request_get_uri(request));
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(r.body.data(), r.body.size()),
                                                             static_cast<gssize>(r.body.size()), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.status == 200 ? "OK" : "Not Found");
  // Once the headers are set, they alone give the content type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Every WebKit and JavaScriptCore call stays on this thread: the message is
// read into plain text here and the reply is kept until the answer comes
// back from the worker.
gboolean GtkBackend::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  // The whole text, as bytes: a NUL inside it must not end it early.
  std::string text;
  if (jsc_value_is_string(value)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* start = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    text.assign(start ? start : "", size);
    g_bytes_unref(bytes);
  } else {
    gchar* json = jsc_value_to_json(value, 0);
    text = json ? json : "";
    g_free(json);
  }
  std::string_view message = text;
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // Only the top frame has the object, and its messages carry the page key.
  backend->session_.on_message(message, true, [reply, context](Reply answer) {
    if (answer.resolved) {
      // As JSON text, read by the page-side object: a value built here loses
      // its members' order on its way to the page under load.
      JSCValue* result = jsc_value_new_string(context, answer.text.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
    } else {
      webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
  return TRUE;
}

// The session decides where the view may go and what a new window opens.
gboolean GtkBackend::on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (backend->session_.on_navigation(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  backend->session_.on_new_window(
      uri, webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// alert() and confirm() as the desktop's own message dialogs, answered
// without holding up the main loop.
gboolean GtkBackend::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(backend->window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), backend->session_.config().window.title.c_str());
  // Enter answers OK, Escape answers Cancel, as on every desktop.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                     auto* dialog = static_cast<WebKitScriptDialog*>(data);
                     if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                       webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
                     }
                     webkit_script_dialog_close(dialog);
                     webkit_script_dialog_unref(dialog);
                     gtk_widget_destroy(GTK_WIDGET(box));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

// The page's menu keeps what the session keeps (copying the selected text):
// no Back, Forward, Stop or Reload, which would take the wizard away from a
// step that is still running.
gboolean GtkBackend::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                     gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  std::vector<std::string> offered, kept;
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    const auto action = webkit_context_menu_item_get_stock_action(item);
    offered.push_back(action_name(action));
    if (Session::keeps(action == WEBKIT_CONTEXT_MENU_ACTION_COPY ? MenuItem::Copy : MenuItem::Other)) {
      kept.push_back(offered.back());
    } else {
      dropped.push_back(item);
    }
  }
  for (auto* item : dropped) webkit_context_menu_remove(menu, item);
  const auto& shown = backend->session_.options().menu_shown;
  if (shown) shown(offered, kept);
  // Nothing left: no menu at all.
  return kept.empty();
}

// The page's web process crashed or was ended (out of memory, killed): the
// view is blank until the page loads again, in a new process.
void GtkBackend::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  if (backend->session_.on_page_process_lost()) {
    webkit_web_view_reload(view);
  } else {
    backend->session_.fail(msg::shell::kPageProcessFailed);
  }
}

void GtkBackend::build() {
  const ShellConfig& config = session_.config();
  const ShellOptions& options = session_.options();
  const auto& w = config.window;
  // The default context first: nothing of JavaScriptCore may come before it.
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, config.scheme.c_str(), on_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        config.scheme.c_str());
  // The request rules compile on WebKit's own thread while the view and the
  // window are made: the page can load, and the window show, at the main
  // loop's first turn.
  filter_requests_then_load();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const std::string& source : session_.injected_scripts()) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);

  if (options.allow_automation) {
    // The session's browsing context is this window's one view.
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                                          return static_cast<GtkBackend*>(data)->view_;
                                        }),
                                        data);
                     }),
                     this);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "is-controlled-by-automation", gboolean(options.allow_automation), nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.console_to_stderr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* backend = static_cast<GtkBackend*>(data);
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       backend->session_.on_page_committed(webkit_web_view_get_uri(backend->view_));
                     }
                   }),
                   this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(w.width), static_cast<int>(w.height));
  gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), w.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window_), w.closable);
  if (w.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_icon_name(GTK_WINDOW(window_), g_get_prgname());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* backend = static_cast<GtkBackend*>(data);
                     backend->window_ = nullptr;
                     backend->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  // Asked to end (a logout, Ctrl+C in a terminal): close as the close box would.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        +[](gpointer data) -> gboolean {
          static_cast<GtkBackend*>(data)->session_.on_close_requested();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
}

// After the load has begun: the page's process starts while the window is
// realised, not after it.
void GtkBackend::show() {
  const auto& w = session_.config().window;
  gtk_widget_show_all(window_);
  if (!w.visible) gtk_widget_hide(window_);
  if (w.focus) gtk_window_present(GTK_WINDOW(window_));
}

// The rules are compiled into a folder of their own, which is gone again
// once the view holds them; the page loads after that, and then the window
// shows.
void GtkBackend::filter_requests_then_load() {
  GError* error = nullptr;
  gchar* folder = g_dir_make_tmp("corvanti-installer-XXXXXX", &error);
  if (!folder) return session_.fail(fill(msg::shell::kNoRequestFilter, {{"error", take_error(error)}}));
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder);
  GBytes* rules = g_bytes_new_static(kRequestRules.data(), kRequestRules.size());
  struct Pending {
    GtkBackend* backend;
    std::string folder;
  };
  webkit_user_content_filter_store_save(
      store, "requests", rules, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        WebKitUserContentFilter* filter =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
        std::error_code ignored;
        std::filesystem::remove_all(pending->folder, ignored);
        GtkBackend* backend = pending->backend;
        if (!filter) return backend->session_.fail(fill(msg::shell::kNoRequestFilter, {{"error", take_error(error)}}));
        if (backend->view_) {
          webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(backend->view_), filter);
          backend->load(backend->session_.start_url());
          backend->show();
        }
        webkit_user_content_filter_unref(filter);
      },
      new Pending{this, folder});
  g_bytes_unref(rules);
  g_object_unref(store);
  g_free(folder);
}

}  // namespace

int run_gtk_window(int argc, char** argv, const CommandTable& table, ShellOptions options) {
  // Before anything of WebKit starts, and before its helper processes take
  // this environment over.
  if (!options.allow_automation) {
    for (const char* name : kRemoteControlVariables) g_unsetenv(name);
  }
  auto session =
      Session::open(table, std::move(options), std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  if (!session) return fatal(session.error());
  g_set_prgname(std::string(settings::kPackageName).c_str());
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    return fatal(fill(msg::shell::kNoDisplay, {{"display", display ? display : ""}}));
  }
  GtkBackend backend(**session);
  (*session)->attach(backend);
  return (*session)->run();
}

}  // namespace corvanti::shell
