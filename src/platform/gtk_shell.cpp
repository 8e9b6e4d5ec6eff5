/*
 * Runs the application's window on GTK with a WebKit web view inside, and carries traffic between
 * the page and the application. Page messages arrive in `message`, go to the `invoke` handler and
 * are answered through a `Responder`; events go the other way through `emit` and `call_event`.
 * Work from other threads passes through one locked queue that an idle callback empties on the GTK
 * thread, and answers and exit requests use the same queue. Page files are served over a custom
 * URI scheme, and navigation outside it is refused. With automation on, dialogs can be answered
 * from a script and drops replayed by message.
 */
#include "platform/gtk_shell.h"

#include <cstdio>
#include <deque>
#include <mutex>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/automation.h"
#include "platform/drag_drop.h"

namespace qlx::platform {
namespace {

// The page function an event calls; the payload travels as JSON text, parsed by the page, and is
// never pasted into script source.
constexpr const char* kEventCall =
    "if (typeof window.__qlx_event === 'function') window.__qlx_event(name, JSON.parse(payload));";

// Carries a dialog's callback through GTK's untyped `gpointer`. It is allocated when the dialog is
// shown and freed by the "response" handler, which takes it into a `unique_ptr`; the save and
// confirm dialogs do the same with their own structs.
struct OpenDialogCall {
  std::function<void(std::optional<std::vector<std::string>>)> done;
};
struct SaveDialogCall {
  std::function<void(std::optional<std::string>)> done;
};
struct ConfirmDialogCall {
  std::function<void(bool)> done;
};

// "*.pdf" that also takes "*.PDF" and "*.Pdf": file choosers compare patterns case-sensitively.
std::string any_case_pattern(const std::string& extension) {
  // Each letter becomes a two-letter set and anything without case stays as it is: "pdf" gives
  // "*.[pP][dD][fF]" and "mp4" gives "*.[mM][pP]4". Only ASCII letters are folded.
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& ext : filter.extensions) {
      // Passed through `any_case_pattern`, "*" would become "*.*" and leave out names without a
      // dot.
      if (ext == "*") {
        gtk_file_filter_add_pattern(f, "*");
      } else {
        gtk_file_filter_add_pattern(f, any_case_pattern(ext).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
  }
}

std::string chooser_path(GFile* file) {
  // Stays empty when the file has no local path, for which `g_file_get_path` returns null. Both
  // file dialogs test for the empty string.
  std::string out;
  if (char* path = g_file_get_path(file)) {
    out = path;
    g_free(path);
  }
  return out;
}

// The GTK side belongs to the thread that calls `run`. `post`, `emit`, `request_attention`,
// `exit`, `restart` and `restart_requested` only touch the locked queue state, so other threads
// may call them; the dialogs create widgets directly and must be opened on the GTK thread. Queued
// tasks and signal handlers hold a plain pointer to this object, so it must outlive them.
class GtkShell final : public WindowShell {
 public:
  explicit GtkShell(GtkShellConfig config)
      : config_(std::move(config)),
        drag_([this](std::string_view name, Json payload) { emit(name, payload); }) {
    // The script is taken up only when automation is on as well; a script in the configuration
    // alone changes nothing.
    if (config_.automation && config_.dialog_script) scripted_.emplace(*config_.dialog_script);
  }

  int run(ShellHandlers handlers) override {
    // Stored before the window is built, because the signal handlers connected there read
    // `handlers_`.
    handlers_ = std::move(handlers);
    // Without a display the result is 1, and neither `setup` nor `exit` is called.
    if (!gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "Building the application failed: no display could be opened\n");
      return 1;
    }
    build_window();
    // Setup runs after the window exists but before the page loads, so what it prepares is in
    // place when the first page message comes. Tasks it posts wait in the queue until `gtk_main`
    // runs.
    if (handlers_.setup) handlers_.setup();
    const std::string uri = config_.scheme + "://localhost/" + config_.start_page;
    webkit_web_view_load_uri(view_, uri.c_str());
    gtk_widget_show_all(window_);
    gtk_main();
    // The exit handler runs while the window still exists. Afterwards the pointers are cleared,
    // since destroying the window takes the view inside it along; `call_event` and
    // `request_attention` test them for null.
    if (handlers_.exit) handlers_.exit();
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
    return exit_code_;
  }

  void post(std::function<void()> task) override {
    // The flag and the queue change under one lock, so there is at most one idle source and no
    // task is left waiting without one. Three posts in a row add one source, which runs the three
    // tasks in order.
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
    if (!drain_scheduled_) {
      drain_scheduled_ = true;
      // `G_PRIORITY_DEFAULT` puts the queue ahead of GTK's redraws, which run at a lower priority;
      // the usual idle priority would let a busy window hold events and answers back.
      g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::drain, this, nullptr);
    }
  }

  void emit(std::string_view name, const Json& payload) override {
    // The payload is turned into text on the calling thread, so the task keeps no reference to the
    // caller's JSON, and `name` is copied because a view may not outlive the call. A payload that
    // cannot be dumped drops the event silently.
    auto text = dump_json(payload);
    if (!text) return;
    post([this, name = std::string(name), text = std::move(*text)] { call_event(name, text); });
  }

  void request_attention() override {
    post([this] {
      // A window already in use needs no hint. The "notify::is-active" handler set in
      // `build_window` clears it once the user comes to the window.
      if (window_ && !gtk_window_is_active(GTK_WINDOW(window_))) {
        gtk_window_set_urgency_hint(GTK_WINDOW(window_), TRUE);
      }
    });
  }

  void exit(int code) override {
    // Queued even on the GTK thread: an exit asked for during `setup` must wait until `gtk_main`
    // runs, as there is no loop to quit before that.
    post([this, code] { request_exit(code); });
  }

  void restart() override {
    {
      // The inner block releases the lock before `exit`, whose `post` locks the same mutex; a
      // `std::mutex` cannot be locked twice by one thread. The flag is set first, so it is visible
      // by the time the exit is handled.
      std::lock_guard lock(queue_mutex_);
      restart_ = true;
    }
    exit(0);
  }

  bool restart_requested() const override {
    std::lock_guard lock(queue_mutex_);
    return restart_;
  }

  void dialog_open(const OpenDialogOptions& options,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override {
    // The scripted answer is taken now but delivered through the queue, so `done` runs from the
    // loop after this call has returned, as it does with a real dialog.
    if (scripted_) {
      auto paths = open_dialog_answer(scripted_answer("dialog_open"));
      post(
          [done = std::move(done), paths = std::move(paths)]() mutable { done(std::move(paths)); });
      return;
    }
    const auto action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(options.directory ? "Choose a folder" : "Choose files",
                                    GTK_WINDOW(window_), action, "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, options.filters);
    if (options.default_path) set_default_path(chooser, *options.default_path, false);
    // Ownership passes to the "response" handler below. This method returns as soon as the dialog
    // is shown, and `done` is called later from the loop.
    auto* call = new OpenDialogCall{std::move(done)};
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<OpenDialogCall> c(static_cast<OpenDialogCall*>(data));
                       std::optional<std::vector<std::string>> paths;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         // An accepted dialog gives a list even if none of the choices has a local
                         // path; nullopt is kept for a cancelled one.
                         paths.emplace();
                         GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(d));
                         for (GSList* f = files; f != nullptr; f = f->next) {
                           auto path = chooser_path(G_FILE(f->data));
                           if (!path.empty()) paths->push_back(std::move(path));
                         }
                         // The chooser hands over both the list and a reference to each file, so
                         // both are released here.
                         g_slist_free_full(files, g_object_unref);
                       }
                       // A native dialog belongs to its creator, unlike a top-level widget that
                       // GTK keeps, so the reference from `gtk_file_chooser_native_new` is dropped
                       // here.
                       g_object_unref(d);
                       c->done(std::move(paths));
                     }),
                     call);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  void dialog_save(const SaveDialogOptions& options,
                   std::function<void(std::optional<std::string>)> done) override {
    if (scripted_) {
      auto path = save_dialog_answer(scripted_answer("dialog_save"));
      post([done = std::move(done), path = std::move(path)]() mutable { done(std::move(path)); });
      return;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        "Save", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Choosing an existing file makes the chooser ask before it accepts, so that question is not
    // left to the caller.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, options.filters);
    if (options.default_path) set_default_path(chooser, *options.default_path, true);
    auto* call = new SaveDialogCall{std::move(done)};
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<SaveDialogCall> c(static_cast<SaveDialogCall*>(data));
                       std::optional<std::string> path;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d))) {
                           path = chooser_path(file);
                           g_object_unref(file);
                           // A choice without a local path counts as cancelled here, as there is
                           // no path to save to.
                           if (path->empty()) path.reset();
                         }
                       }
                       g_object_unref(d);
                       c->done(std::move(path));
                     }),
                     call);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  void dialog_confirm(const ConfirmDialogOptions& options,
                      std::function<void(bool)> done) override {
    if (scripted_) {
      const bool ok = confirm_dialog_answer(scripted_answer("dialog_confirm"));
      post([done = std::move(done), ok] { done(ok); });
      return;
    }
    // An empty or unknown kind stays a question.
    GtkMessageType type = GTK_MESSAGE_QUESTION;
    if (options.kind == "warning") type = GTK_MESSAGE_WARNING;
    if (options.kind == "error") type = GTK_MESSAGE_ERROR;
    if (options.kind == "info") type = GTK_MESSAGE_INFO;
    // The texts go in as arguments of "%s", so a percent sign in a title or message is shown
    // rather than read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, type,
                                               GTK_BUTTONS_NONE, "%s", options.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             options.message.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog),
                          options.cancel_label.empty() ? "Cancel" : options.cancel_label.c_str(),
                          GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog),
                          options.ok_label.empty() ? "OK" : options.ok_label.c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    auto* call = new ConfirmDialogCall{std::move(done)};
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       std::unique_ptr<ConfirmDialogCall> c(static_cast<ConfirmDialogCall*>(data));
                       gtk_widget_destroy(GTK_WIDGET(d));
                       // Only the OK button confirms. Closing the dialog with Escape or from its
                       // title bar sends another response and so counts as false.
                       c->done(response == GTK_RESPONSE_OK);
                     }),
                     call);
    gtk_widget_show_all(dialog);
  }

 private:
  // The next scripted answer; a missing or broken one cancels the dialog, said on standard error
  // so that the test's log shows why.
  Json scripted_answer(const char* dialog) {
    auto answer = scripted_->next();
    if (answer) return std::move(*answer);
    std::fprintf(stderr, "%s: %s; answered as cancelled\n", dialog, answer.error().c_str());
    return nullptr;
  }

  // {automation: "drop", args: {uris, x, y}}: a drop of a uri-list, as drag_drop.h tracks one.
  void automation_message(const Json& call, Responder& responder) {
    // `what` needs no null test: `message` calls this only after it has found the "automation"
    // member. The others may be missing and are tested below.
    const Json* what = find_member(call, "automation");
    const Json* args = find_member(call, "args");
    const Json* uris = args && args->is_object() ? find_member(*args, "uris") : nullptr;
    const Json* x = args && args->is_object() ? find_member(*args, "x") : nullptr;
    const Json* y = args && args->is_object() ? find_member(*args, "y") : nullptr;
    // The coordinates must be integers, so an x of 10.5 is refused with the same error as a
    // missing one.
    if (!what->is_string() || what->get_ref<const std::string&>() != "drop" || !uris ||
        !uris->is_string() || !x || !x->is_number_integer() || !y || !y->is_number_integer()) {
      responder.answer_error("An automation call is {automation: \"drop\", args: {uris, x, y}}");
      return;
    }
    // Goes into the same tracker as the real drag signals, so a replayed drop takes the tracker's
    // own route to the page.
    drag_.replay_drop(uris->get_ref<const std::string&>(), x->get<int>(), y->get<int>());
    responder.answer_json("null");
  }

  static void set_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
    // An existing folder is simply opened. Otherwise the path is split: "/home/docs/out.pdf" opens
    // "/home/docs" if that is a folder and, when saving, proposes "out.pdf" as the name.
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
      return;
    }
    gchar* dir = g_path_get_dirname(path.c_str());
    gchar* base = g_path_get_basename(path.c_str());
    if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
    // GLib gives "." as the base name of an empty path and "/" for a path of separators alone;
    // neither is a file name to propose.
    if (save && base != nullptr && std::string_view(base) != "." && std::string_view(base) != "/") {
      gtk_file_chooser_set_current_name(chooser, base);
    }
    g_free(dir);
    g_free(base);
  }

  static gboolean drain(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    for (;;) {
      std::function<void()> task;
      {
        // Held only to take one task, not while running it: a task may post again, which needs
        // this mutex. Such a task joins the queue and runs in this same pass.
        std::lock_guard lock(self->queue_mutex_);
        if (self->queue_.empty()) {
          // Cleared under the lock that found the queue empty, so the next `post` sees it and adds
          // a new source after this one is removed.
          self->drain_scheduled_ = false;
          return G_SOURCE_REMOVE;
        }
        task = std::move(self->queue_.front());
        self->queue_.pop_front();
      }
      task();
    }
  }

  void request_exit(std::optional<int> code) {
    // Runs on the GTK thread, from the queue or from the window's close button. Once an exit is
    // accepted, later requests are ignored and cannot change the code.
    if (quitting_) return;
    if (handlers_.exit_requested && handlers_.exit_requested(code)) return;
    // Set after the handler has agreed, so a refused exit can be requested again. `exit(3)` makes
    // `run` return 3; closing the window brings no code and gives 0.
    quitting_ = true;
    exit_code_ = code.value_or(0);
    // This only tells the loop to end. When called from `drain`, the tasks still in the queue run
    // before control returns to `run`.
    gtk_main_quit();
  }

  void call_event(const std::string& name, const std::string& payload) {
    if (view_ == nullptr) return;
    GVariantBuilder args;
    // The dictionary's keys become the arguments of the script function, so they must match the
    // names `name` and `payload` used in `kEventCall`. The finished variant is floating and the
    // call takes it over.
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(
        view_, kEventCall, -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value) g_object_unref(value);
          if (error) g_error_free(error);  // no page or no listener: the event is dropped
        },
        nullptr);
  }

  void build_window() {
    std::error_code ignored;
    // A failure here is ignored, so the window is still built when the folder cannot be made.
    std::filesystem::create_directories(config_.web_data_dir, ignored);
    const std::string data_dir = config_.web_data_dir.string();
    const std::string cache_dir = (config_.web_data_dir / "cache").string();
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager, as the view does to the content
    // manager further down.
    g_object_unref(data);

    // The scheme has to be known to the context before `run` loads the start page, which is itself
    // served through it.
    webkit_web_context_register_uri_scheme(context_, config_.scheme.c_str(), &GtkShell::serve, this,
                                           nullptr);
    // Secure, so that the page may use the clipboard.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context_), config_.scheme.c_str());
    if (config_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::automation_started),
                       this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, kMessageHandlerName, nullptr);
    // The signal's detail must be the registered handler's name, or messages from the page would
    // not reach `message`.
    g_signal_connect(
        content,
        (std::string("script-message-with-reply-received::") + kMessageHandlerName).c_str(),
        G_CALLBACK(&GtkShell::message), this);

    // Context, content manager and automation control can be set only while the view is
    // constructed, hence `g_object_new` with properties.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                     "is-controlled-by-automation", config_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::decide_policy), this);
    // Returning no widget refuses a page's request to open another window.
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    connect_drag_signals();

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
    GdkGeometry hints{};
    hints.min_width = config_.min_width;
    hints.min_height = config_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The window takes over the view's floating reference, so from here the view lives as long as
    // the window.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShell::close_requested), this);
    g_signal_connect(window_, "notify::is-active",
                     G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer) {
                       if (gtk_window_is_active(w)) gtk_window_set_urgency_hint(w, FALSE);
                     }),
                     nullptr);
  }

  // These handlers watch drags beside the web view's own handling and feed `drag_`. Motion leads
  // to a request for the uri list, the list arrives in "drag-data-received", and leave or drop
  // ends the drag.
  void connect_drag_signals() {
    g_signal_connect(view_, "drag-motion",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                    guint time, gpointer data) -> gboolean {
                       auto* self = static_cast<GtkShell*>(data);
                       // The data is requested only when the tracker's answer calls for it, not at
                       // each movement. The request is asynchronous; a drag that offers no uri
                       // list is reported at once through `no_files`.
                       if (self->drag_.motion(x, y)) {
                         GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
                         if (g_list_find(gdk_drag_context_list_targets(context), uris)) {
                           gtk_drag_get_data(widget, context, uris, time);
                         } else {
                           self->drag_.no_files();
                         }
                       }
                       return FALSE;  // the web view handles the drag as well
                     }),
                     this);
    g_signal_connect(view_, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint x, gint y,
                                    GtkSelectionData* selection, guint, guint, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       const guchar* bytes = gtk_selection_data_get_data(selection);
                       const gint length = gtk_selection_data_get_length(selection);
                       // The length is negative when the transfer failed, which gives an empty
                       // text. The bytes belong to the selection and are valid only during this
                       // handler.
                       const std::string_view text =
                           bytes && length > 0
                               ? std::string_view(reinterpret_cast<const char*>(bytes),
                                                  static_cast<std::size_t>(length))
                               : std::string_view();
                       self->drag_.data_received(text, x, y);
                     }),
                     this);
    g_signal_connect(view_, "drag-leave",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       self->drag_.leave();
                       // GTK sends "drag-leave" before "drag-drop" as well, so a leave alone does
                       // not tell whether the drag was abandoned. Settling it from an idle
                       // callback lets a drop that follows directly be seen first.
                       g_idle_add(
                           +[](gpointer d) -> gboolean {
                             static_cast<GtkShell*>(d)->drag_.settle_leave();
                             return G_SOURCE_REMOVE;
                           },
                           self);
                     }),
                     this);
    g_signal_connect(view_, "drag-drop",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint x, gint y, guint,
                                    gpointer data) -> gboolean {
                       static_cast<GtkShell*>(data)->drag_.drop(x, y);
                       return FALSE;
                     }),
                     this);
  }

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<ServedFile> file;
    // Without a `serve` callback, or when it returns nothing, the request ends as "Not found".
    if (self->config_.serve) file = self->config_.serve(path != nullptr ? path : "");
    if (!file) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The stream owns its copy: the served bytes were made for this request alone.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(g_memdup2(file->bytes.data(), file->bytes.size()),
                                            static_cast<gssize>(file->bytes.size()), g_free);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
    const std::string type(file->content_type);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Every file served carries the configured content policy. The response takes ownership of
    // these headers, so only the response and the stream are released below.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                self->config_.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // New windows are refused whatever their address. Returning TRUE tells WebKit that the
    // decision is made; FALSE leaves it to the default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string ours = self->config_.scheme + "://localhost/";
    if (uri != nullptr && std::string_view(uri).starts_with(ours)) return FALSE;
    webkit_policy_decision_ignore(decision);  // the window never shows anything else
    return TRUE;
  }

  static gboolean message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // The answer may come long after this handler has returned, so the reply and the script
    // context are kept alive by references that the answering task releases.
    webkit_script_message_reply_ref(reply);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    Responder responder([self, reply, context](Result<std::string> answer) {
      // A command may be answered from another thread, but WebKit and JavaScript objects belong to
      // the GTK thread, so the answer goes through the queue. A success must be JSON text, as it
      // is parsed into a script value; a failure becomes an error message for the page.
      self->post([reply, context, answer = std::move(answer)] {
        if (answer) {
          JSCValue* result = jsc_value_new_from_json(context, answer->c_str());
          webkit_script_message_reply_return_value(reply, result);
          g_object_unref(result);
        } else {
          webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    });

    char* text = jsc_value_to_json(value, 0);
    // A value with no JSON form, such as undefined, gives a null text and is treated like JSON
    // that does not parse.
    Result<Json> call = text ? parse_json(text) : Result<Json>(fail("not JSON"));
    g_free(text);
    // With automation off, such a message gets no special treatment and needs a command name like
    // any other.
    if (self->config_.automation && call && call->is_object() && find_member(*call, "automation")) {
      self->automation_message(*call, responder);
      return TRUE;
    }
    // Commands come as {cmd, args}, the native dialogs as {dialog, args}; both go to the one table.
    const Json* name = call && call->is_object() ? find_member(*call, "cmd") : nullptr;
    if (name == nullptr && call && call->is_object()) name = find_member(*call, "dialog");
    // This also catches text that did not parse and JSON that is not an object, as `name` is then
    // null. Past this point `*call` is an object and may be read freely.
    if (name == nullptr || !name->is_string()) {
      responder.answer_error("A command needs its name in \"cmd\"");
      return TRUE;
    }
    // Missing or null arguments become an empty object, so the `invoke` handler receives an object
    // in each case; a list or a string is refused.
    Json args = Json::object();
    if (const Json* given = find_member(*call, "args"); given && !given->is_null()) {
      if (!given->is_object()) {
        responder.answer_error("The arguments of " + name->get<std::string>() +
                               " must be an object");
        return TRUE;
      }
      args = *given;
    }
    if (self->handlers_.invoke) {
      // The responder moves along with the call, so the handler can keep it and answer after this
      // method has returned.
      self->handlers_.invoke(name->get<std::string>(), std::move(args), std::move(responder));
    }
    return TRUE;
  }

  static gboolean close_requested(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // A handler that answers true keeps the window open and no exit is requested.
    if (self->handlers_.close_requested && self->handlers_.close_requested()) return TRUE;
    // The window going away is an exit without a code; it too may be refused.
    self->request_exit(std::nullopt);
    return TRUE;  // the window is destroyed after the Exit handling
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                 gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "corvane-pdf-tools");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                       // The automation session gets the application's own view instead of a new
                       // one; `build_window` has marked that view as controlled by automation.
                       return static_cast<GtkShell*>(d)->view_;
                     }),
                     data);
  }

  GtkShellConfig config_;
  ShellHandlers handlers_;
  DragTracker drag_;
  // Set only with automation and a dialog script; its presence switches the open, save and confirm
  // dialogs to scripted answers.
  std::optional<ScriptedDialogs> scripted_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  // This flag and the exit code are used on the GTK thread alone and need no lock.
  bool quitting_ = false;
  int exit_code_ = 0;

  // Guards the queue, `drain_scheduled_` and `restart_`. It is mutable so that the const
  // `restart_requested` can lock it.
  mutable std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  // True from the post that adds the idle source until `drain` finds the queue empty.
  bool drain_scheduled_ = false;
  bool restart_ = false;
};

}  // namespace

std::unique_ptr<WindowShell> make_gtk_shell(GtkShellConfig config) {
  // GTK is not touched yet: the display is opened and the window built in `run`.
  return std::make_unique<GtkShell>(std::move(config));
}

}  // namespace qlx::platform
