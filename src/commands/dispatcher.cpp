/*
 * Turns a command name and its JSON arguments from the page into one answer, given through a
 * responder. The handler looks the name up in a fixed table, whose entry says whether the body
 * runs at once, as a task on the blocking pool, or answers later by itself. Bodies decode their
 * arguments first, then reach the engines, the matter store or the optional services held by the
 * App, and return either JSON text or the user's message. Sync and blocking commands share one
 * runner that sends that answer and catches what a body throws. Deferred commands receive the
 * responder itself, because a dialog's answer comes after the function has returned and quitting
 * must answer before the exit.
 */
#include "commands/dispatcher.h"

#include <array>
#include <cstdio>
#include <exception>
#include <memory>

#include "app/app_config.h"
#include "app/app_exit.h"
#include "commands/answers.h"
#include "commands/arguments.h"
#include "engine/add_paths.h"
#include "model/page_range.h"
#include "model/tool.h"
#include "name_model/name_model.h"
#include "name_model/name_model_download.h"
#include "report/log_pdf.h"
#include "round_trip/commands.h"
#include "runtime/probes.h"

namespace qlx::commands {
namespace {

namespace fs = std::filesystem;
using platform::Responder;
// An answer: compact JSON text, or the user's message.
using Answer = Result<std::string>;

// The decoded value, or return its error from the enclosing body.
#define QLX_TRY(name, expression) \
  auto name = (expression);       \
  if (!name) return name.take_error()

// Keys come out in byte order here, which suits values that are no front-end record. Text that is
// not valid UTF-8 turns the answer into a failure.
Answer value_answer(const Json& value) {
  return dump_json(value);
}

// Takes the whole result, so a call can be passed in directly and its failure message goes through
// unchanged. The value type holds a matter's keys sorted as created, id, name; `ordered_json`
// writes them as id, name, created.
Answer record_answer(const Result<Json>& value) {
  if (!value) return value.take_error();
  return ordered_json(*value);
}

// The JSON text for success without a value. The explicit string is needed: a bare literal would
// take two user-defined conversions to become an `Answer`, and the language allows one.
Answer null_answer() {
  return std::string("null");
}

Answer status_answer(const Status& status) {
  if (!status) return status.take_error();
  return null_answer();
}

// How a command runs: on the main thread; as a task on the blocking pool (scans, matter files,
// probes and downloads run child processes or wait on the network, and must not hold up the
// engines' event loop either); or on the main thread answering when it is done (quitting,
// restarting, dialogs).
enum class Kind { sync, blocking, deferred };

using Body = Answer (*)(app::App&, const Arguments&);
using DeferredBody = void (*)(app::App&, const Arguments&, Responder&);

// Kind and pointer must agree: a sync or blocking entry sets `body`, a deferred one sets
// `deferred`. The pointer is called without a null check. The name views a literal, so it stays
// valid for the whole run.
struct Command {
  std::string_view name;
  Kind kind;
  Body body = nullptr;
  DeferredBody deferred = nullptr;
};

// The engines exist once start-up has run; a command that comes earlier is answered with this.
Result<const Engines*> engines_of(const app::App& app, const Arguments& args) {
  // Checked before the engines are touched, so a page that calls during start-up gets a message it
  // can show and the engines are not read half built.
  if (!app.set_up) {
    return fail("Command " + std::string(args.command()) +
                " needs the engines, which are not ready yet");
  }
  // A pointer, because a result cannot hold a reference. The engines stay the App's own.
  return &app.engines;
}

Result<ToolEngine*> engine_named(const app::App& app, const Arguments& args,
                                 std::string_view tool) {
  // The macro leaves `engines` as the result itself, so the first star opens the result and the
  // second follows the pointer in it. Readiness is tested before the tool's name, so an early call
  // is not told that its tool is unknown.
  QLX_TRY(engines, engines_of(app, args));
  return engine_for_tool(**engines, tool);
}

// The answer when the App's service for a command is not set, for example "This version can't do
// check_update yet".
std::string not_available(const Arguments& args) {
  return "This version can't do " + std::string(args.command()) + " yet";
}

// --- Per-tool commands: the arguments are decoded before the engine is looked up ---

Answer cmd_get_snapshot(app::App& app, const Arguments& args) {
  QLX_TRY(tool, args.text("tool"));
  QLX_TRY(engine, engine_named(app, args, *tool));
  return value_answer((*engine)->get_snapshot());
}

Answer cmd_add_paths(app::App& app, const Arguments& args) {
  QLX_TRY(tool, args.text("tool"));
  QLX_TRY(paths, args.paths("paths"));
  QLX_TRY(engine, engine_named(app, args, *tool));
  return value_answer(add_paths_result_value((*engine)->add_paths(*paths)));
}

Answer cmd_set_settings(app::App& app, const Arguments& args) {
  QLX_TRY(tool, args.text("tool"));
  QLX_TRY(settings, args.object("settings"));
  QLX_TRY(engine, engine_named(app, args, *tool));
  return status_answer((*engine)->set_settings(*settings));
}

// The engine method is a template argument, so each instance is a plain function that fits `Body`
// and can stand in the table. This form is for operations that can refuse; the refusal's message
// becomes the answer.
template <Status (ToolEngine::*op)()>
Answer tool_status_command(app::App& app, const Arguments& args) {
  QLX_TRY(tool, args.text("tool"));
  QLX_TRY(engine, engine_named(app, args, *tool));
  return status_answer(((*engine)->*op)());
}

// The same for operations that return nothing: once the engine is found the answer is null,
// whatever the operation did.
template <void (ToolEngine::*op)()>
Answer tool_command(app::App& app, const Arguments& args) {
  QLX_TRY(tool, args.text("tool"));
  QLX_TRY(engine, engine_named(app, args, *tool));
  ((*engine)->*op)();
  return null_answer();
}

// The span views the vector inside `ids`, so it is valid just for the duration of the call. The
// null answer does not tell the page which ids were acted on.
template <void (ToolEngine::*op)(std::span<const std::uint64_t>)>
Answer tool_ids_command(app::App& app, const Arguments& args) {
  QLX_TRY(tool, args.text("tool"));
  QLX_TRY(ids, args.ids("ids"));
  QLX_TRY(engine, engine_named(app, args, *tool));
  ((*engine)->*op)(*ids);
  return null_answer();
}

Answer cmd_clear_jobs(app::App& app, const Arguments& args) {
  QLX_TRY(tool, args.text("tool"));
  QLX_TRY(statuses, args.statuses("statuses"));
  QLX_TRY(engine, engine_named(app, args, *tool));
  (*engine)->clear_jobs(*statuses);
  return null_answer();
}

Answer cmd_job_log(app::App& app, const Arguments& args) {
  QLX_TRY(tool, args.text("tool"));
  QLX_TRY(id, args.id("id"));
  QLX_TRY(engine, engine_named(app, args, *tool));
  return value_answer(Json((*engine)->job_log(*id)));
}

// --- Merge groups: always the merge engine ---

Answer cmd_merge_reorder(app::App& app, const Arguments& args) {
  // The group comes by id and no "tool" argument is read, since the engine is fixed by name. The
  // new order is given as paths.
  QLX_TRY(group, args.id("groupId"));
  QLX_TRY(inputs, args.paths("inputs"));
  QLX_TRY(engine, engine_named(app, args, "merge"));
  return status_answer((*engine)->merge_reorder(*group, *inputs));
}

Answer cmd_merge_move(app::App& app, const Arguments& args) {
  QLX_TRY(from, args.id("fromGroup"));
  // Absent and null both reach the engine as no target group; a value of another type is refused
  // here.
  QLX_TRY(to, args.optional_id("toGroup"));
  QLX_TRY(paths, args.paths("paths"));
  QLX_TRY(engine, engine_named(app, args, "merge"));
  return status_answer((*engine)->merge_move(*from, *to, *paths));
}

Answer cmd_merge_set_output(app::App& app, const Arguments& args) {
  QLX_TRY(group, args.id("groupId"));
  QLX_TRY(path, args.optional_path("path"));
  QLX_TRY(engine, engine_named(app, args, "merge"));
  return status_answer((*engine)->merge_set_output(*group, *path));
}

// --- The application ---

Answer cmd_is_busy(app::App& app, const Arguments& args) {
  QLX_TRY(engines, engines_of(app, args));
  return value_answer((*engines)->any_busy());
}

// Quits only when the engines exist; before that the command fails and the program keeps running.
// The command harness also calls this at the end of its input with a default-made responder, so
// nothing here may depend on the answer being received.
void cmd_quit_app(app::App& app, const Arguments& args, Responder& responder) {
  auto engines = engines_of(app, args);
  if (!engines) return responder.answer_error(engines.error());
  // The engines go down first, so that success is not reported while they are still working. The
  // answer is then handed over before the exit is requested, while the shell's loop is still there
  // to deliver it.
  app::shutdown_all_engines(**engines);
  responder.answer_json("null");
  app.shell.exit(0);
}

// When it falls back to quitting it passes its own `args` on, so an error still names restart_app.
void cmd_restart_app(app::App& app, const Arguments& args, Responder& responder) {
  // Without a way to start again (the command harness) a restart ends the program like quitting.
  if (!app.shell.can_restart()) return cmd_quit_app(app, args, responder);
  auto engines = engines_of(app, args);
  if (!engines) return responder.answer_error(engines.error());
  app::shutdown_all_engines(**engines);
  responder.abandon();  // the program is replaced before any answer could arrive
  // The new run itself is started in run.cpp, once the shell's loop has returned and
  // `restart_requested()` is seen there. The engines must therefore be shut down before this call.
  app.shell.restart();
}

Answer cmd_open_path(app::App& app, const Arguments& args) {
  QLX_TRY(path, args.path("path"));
  return status_answer(app.opener().open_path(*path));
}

Answer cmd_reveal_path(app::App& app, const Arguments& args) {
  QLX_TRY(path, args.path("path"));
  return status_answer(app.opener().reveal_path(*path));
}

Answer cmd_validate_ranges(app::App&, const Arguments& args) {
  QLX_TRY(text, args.text("ranges"));
  QLX_TRY(ranges, parse_page_ranges(*text));
  // Only the size of the parsed list is answered; text that does not parse gives the parser's
  // message instead.
  return value_answer(ranges->size());
}

Answer cmd_save_redaction_report(app::App& app, const Arguments& args) {
  QLX_TRY(tool, args.text("tool"));
  QLX_TRY(ids, args.ids("ids"));
  QLX_TRY(path, args.path("path"));
  QLX_TRY(when, args.text("when"));
  QLX_TRY(engine, engine_named(app, args, *tool));
  // Kept in a local because `jobs` below points into it. The report is thus made from one
  // snapshot, even if the engine's state changes meanwhile.
  const Json snapshot = (*engine)->get_snapshot();
  const Json* jobs = snapshot.is_object() ? find_member(snapshot, "jobs") : nullptr;
  // Stands in when the snapshot has no "jobs" list, so the report code gets an array in either
  // case. Both arms of the choice below are const lvalues of one type, so the job list is not
  // copied.
  const Json no_jobs = Json::array();
  // The time is the text the page sent, not this process's clock.
  const report::ReportHeader header{report::report_tool_label(*tool), *when,
                                    std::string(app::kAppVersion)};
  QLX_TRY(saved, report::save_redaction_report(jobs && jobs->is_array() ? *jobs : no_jobs, *ids,
                                               header, *path));
  return value_answer(*saved);
}

Answer cmd_remove_name_model(app::App& app, const Arguments& args) {
  QLX_TRY(engines, engines_of(app, args));
  const Engines& all = **engines;
  // The busy test is passed as a function, so it is asked when the removal wants to know and not
  // earlier. It refers to the App's engines, which outlive the call.
  return record_answer(
      name_model::remove_name_model(app.name_model_dir, [&all] { return all.any_busy(); }));
}

Answer cmd_page_counts(app::App& app, const Arguments& args) {
  QLX_TRY(paths, args.path_texts("paths"));
  // Tested after the arguments are decoded, so a wrong "paths" is reported even while there is no
  // runtime.
  if (!app.app_runtime) return fail("The OCR engine isn't ready yet");
  return record_answer(page_counts(*app.app_runtime, *paths));
}

Answer cmd_runtime_info(app::App& app, const Arguments&) {
  if (!app.app_runtime) return fail("The OCR engine isn't ready yet");
  // The information is a plain value and not a result, so it goes straight to `ordered_json`.
  return ordered_json(runtime_info_json(runtime_info(*app.app_runtime)));
}

Answer cmd_name_model_status(app::App& app, const Arguments&) {
  return ordered_json(name_model::name_model_status(app.name_model_dir));
}

Answer cmd_download_name_model(app::App& app, const Arguments&) {
  name_model::DownloadServices services;
  services.default_dir = app.name_model_dir;
  // The callback holds its own share of the runtime, so it does not depend on the App's pointer.
  // The null test sits inside the callback, so a missing runtime becomes a failure at the moment
  // the interpreter is asked for.
  std::shared_ptr<AppRuntime> runtime = app.app_runtime;
  services.read_runtime = [runtime]() -> Result<name_model::RuntimeInterpreter> {
    if (!runtime) return fail("The OCR engine isn't ready yet");
    // Read on each call of the callback, not when the command starts.
    auto config = runtime->get();
    if (!config) return config.take_error();
    return name_model::RuntimeInterpreter{config->python, config->env};
  };
  // A reference is enough: run.cpp makes the shell before the App and keeps it until the tasks
  // have ended or the process exits.
  platform::WindowShell& shell = app.shell;
  // Runs on the thread of the download's task. It reports success whatever the shell does with the
  // event, so a download is not stopped by its progress messages.
  services.emit = [&shell](std::string_view name, const Json& payload) -> Status {
    shell.emit(name, payload);
    return {};
  };
  return record_answer(name_model::download_name_model(services));
}

Answer cmd_cancel_name_model(app::App&, const Arguments&) {
  // A sync command, so it can run while the download still occupies its task on the pool.
  return value_answer(name_model::cancel_name_model());
}

// --- Matters and restoring ---

// The matter store, made by start-up; none only in a program that was not set up.
Result<MatterStore*> matters_of(app::App& app) {
  // The store stays owned by the App; callers borrow the pointer for the length of one command.
  if (!app.matters) return fail("The key folder isn't set up");
  return app.matters.get();
}

Answer cmd_matters_list(app::App& app, const Arguments&) {
  QLX_TRY(matters, matters_of(app));
  return record_answer(commands::matters_list(**matters));
}

Answer cmd_matter_create(app::App& app, const Arguments& args) {
  QLX_TRY(name, args.text("name"));
  QLX_TRY(matters, matters_of(app));
  return record_answer(commands::matter_create(**matters, *name));
}

Answer cmd_matter_forget(app::App& app, const Arguments& args) {
  QLX_TRY(id, args.text("id"));
  QLX_TRY(matters, matters_of(app));
  return record_answer(commands::matter_forget(**matters, *id));
}

Answer cmd_restore_text(app::App& app, const Arguments& args) {
  QLX_TRY(text, args.text("text"));
  // With no matter given, none is handed on, and the choice is left to the restore itself.
  QLX_TRY(matter, args.optional_text("matter"));
  QLX_TRY(matters, matters_of(app));
  return record_answer(commands::restore_text(**matters, *text, *matter));
}

// Needs no matter store, so it works from the path and text alone.
Answer cmd_restore_save(app::App&, const Arguments& args) {
  QLX_TRY(path, args.path("path"));
  QLX_TRY(text, args.text("text"));
  return record_answer(commands::restore_save(path->string(), *text));
}

// --- The OCR engine's installer, updates and usage data ---

// RuntimeSetupStatus: needed, downloading, sizeBytes, url, error.
Answer runtime_setup_answer(const Json& status) {
  // Written by hand because "needed" and "url" are not in the list `ordered_json` sorts by. That
  // function would give error, downloading, sizeBytes, needed, url.
  JsonWriter w;
  w.begin_object();
  for (const char* key : {"needed", "downloading", "sizeBytes", "url", "error"}) {
    // All five keys are written whatever the status holds: a missing member becomes null, a status
    // that is no object gives five nulls, and other members are dropped.
    w.key(key).value(status.is_object() ? status.value(key, Json()) : Json());
  }
  w.end_object();
  if (!w.ok()) return fail("The OCR engine's status holds text that is not valid UTF-8");
  return w.take();
}

Answer cmd_runtime_setup_status(app::App& app, const Arguments&) {
  if (app.services.runtime_setup_status) {
    QLX_TRY(status, app.services.runtime_setup_status(app));
    return runtime_setup_answer(*status);
  }
  // Without the installer nothing downloads; what is needed still follows from the manifest.
  std::optional<app::RuntimePin> pin;
  // With no manifest the pin stays empty, and the answer below is needed false, size 0 and a null
  // url.
  if (app.services.runtime_manifest) pin = app.services.runtime_manifest();
  const bool installed = pin && app.services.runtime_installed &&
                         app.services.runtime_installed(*pin, app.runtime_dir());
  // Only the variable's presence counts, as in runtime discovery. With a pin and nothing
  // installed, `needed` is true when it is unset, but false when it is set to an empty value.
  const bool needed = pin && !installed && std::getenv("QLX_RUNTIME_DIR") == nullptr;
  return runtime_setup_answer(Json{{"needed", needed},
                                   {"downloading", false},
                                   {"sizeBytes", pin ? pin->size : 0},
                                   {"url", pin ? Json(pin->url) : Json(nullptr)},
                                   {"error", nullptr}});
}

Answer cmd_download_runtime(app::App& app, const Arguments& args) {
  if (!app.services.download_runtime) return fail(not_available(args));
  return record_answer(app.services.download_runtime(app));
}

Answer cmd_import_runtime(app::App& app, const Arguments& args) {
  // The path is checked before the service, so a bad argument is reported as such even in a
  // program that has no importer.
  QLX_TRY(path, args.path("path"));
  if (!app.services.import_runtime) return fail(not_available(args));
  return record_answer(app.services.import_runtime(app, path->string()));
}

Answer cmd_cancel_runtime_download(app::App& app, const Arguments&) {
  // Without the service there is no download to cancel, so this succeeds with null where its
  // neighbours fail.
  if (!app.services.cancel_runtime_download) return null_answer();
  return record_answer(app.services.cancel_runtime_download(app));
}

Answer cmd_check_update(app::App& app, const Arguments& args) {
  if (!app.services.check_update) return fail(not_available(args));
  return record_answer(app.services.check_update(app));
}

Answer cmd_install_update(app::App& app, const Arguments& args) {
  if (!app.services.install_update) return fail(not_available(args));
  return record_answer(app.services.install_update(app));
}

Answer cmd_analytics_status(app::App& app, const Arguments& args) {
  if (app.services.analytics_status) return record_answer(app.services.analytics_status(app));
  if (!app.shared.usage)
    return fail("Command " + std::string(args.command()) +
                " needs the usage state, which is not ready yet");
  UsageState& usage = *app.shared.usage;
  // Both an endpoint and a version must be present for usage data to count as available.
  const bool available = usage.endpoint && usage.version;
  // Both flags are copied out under one lock, so they belong to the same moment. The pair holds
  // values, not references into the queue.
  const auto [enabled, asked] =
      usage.locked([](UsageState::Queue& q) { return std::pair(q.enabled, q.asked); });
  // "asked" is in no record's key list, so it is written last: available, enabled, asked.
  return ordered_json(Json{{"available", available}, {"enabled", enabled}, {"asked", asked}});
}

Answer cmd_set_analytics(app::App& app, const Arguments& args) {
  QLX_TRY(enabled, args.boolean("enabled"));
  if (!app.services.set_analytics) return fail(not_available(args));
  return record_answer(app.services.set_analytics(app, *enabled));
}

// --- Dialogs of the window shell, on the same bridge ---

Result<std::vector<platform::DialogFilter>> dialog_filters(const Arguments& args) {
  // Absent or null filters give an empty list. A single malformed entry refuses the whole list, so
  // a dialog does not open with some of its filters missing.
  std::vector<platform::DialogFilter> filters;
  const Json* given = args.optional_value("filters");
  if (!given || given->is_null()) return filters;
  // One message serves every malformed shape; the readers' own error texts below are dropped in
  // its favour.
  const auto bad = fail("Command " + std::string(args.command()) +
                        ": \"filters\" must be a list of {name, extensions}");
  if (!given->is_array()) return bad;
  for (const Json& item : *given) {
    if (!item.is_object()) return bad;
    // The null default makes a missing member fail in the typed reader, just like one of the wrong
    // type. An item with a name but no "extensions" is therefore refused.
    auto name = read_string(item.value("name", Json()), "name");
    auto extensions = read_string_list(item.value("extensions", Json()), "extensions");
    if (!name || !extensions) return bad;
    filters.push_back({*name, *extensions});
  }
  return filters;
}

// What the user chose, or null when the dialog was cancelled.
template <class T>
void answer_choice(Responder& responder, const std::optional<T>& choice) {
  // A chosen string becomes a JSON string and a chosen list an array. File names on Linux may hold
  // bytes that are not UTF-8; such a choice is answered with an error, not with altered text.
  auto text = choice ? dump_json(Json(*choice)) : Result<std::string>(std::string("null"));
  if (text) {
    responder.answer_json(*text);
  } else {
    responder.answer_error(text.error());
  }
}

void cmd_dialog_open(app::App& app, const Arguments& args, Responder& responder) {
  platform::OpenDialogOptions options;
  auto filters = dialog_filters(args);
  auto directory = args.optional_boolean("directory", false);
  auto multiple = args.optional_boolean("multiple", false);
  auto default_path = args.optional_text("defaultPath");
  // Every argument error is answered before the dialog opens and before the responder is moved
  // away, since these returns still need it.
  if (!filters) return responder.answer_error(filters.error());
  if (!directory) return responder.answer_error(directory.error());
  if (!multiple) return responder.answer_error(multiple.error());
  if (!default_path) return responder.answer_error(default_path.error());
  options.filters = std::move(*filters);
  options.directory = *directory;
  options.multiple = *multiple;
  options.default_path = *default_path;
  // The user answers long after this function has returned, so the responder moves to the heap and
  // the callback shares it; a shared pointer also lets the callback be copied. From here on
  // `responder` is moved from and must not be used.
  auto owned = std::make_shared<Responder>(std::move(responder));
  // The paths come as a list, so the page receives an array even when `multiple` is false, and
  // null on cancel.
  app.shell.dialog_open(options, [owned](std::optional<std::vector<std::string>> paths) {
    answer_choice(*owned, paths);
  });
}

void cmd_dialog_save(app::App& app, const Arguments& args, Responder& responder) {
  platform::SaveDialogOptions options;
  auto default_path = args.optional_text("defaultPath");
  auto filters = dialog_filters(args);
  if (!default_path) return responder.answer_error(default_path.error());
  if (!filters) return responder.answer_error(filters.error());
  options.default_path = *default_path;
  options.filters = std::move(*filters);
  // Moved only after both argument checks, as for the open dialog.
  auto owned = std::make_shared<Responder>(std::move(responder));
  app.shell.dialog_save(options,
                        [owned](std::optional<std::string> path) { answer_choice(*owned, path); });
}

void cmd_dialog_confirm(app::App& app, const Arguments& args, Responder& responder) {
  // The loop below pairs each argument's key with the option it fills. Absent and null become
  // empty text; the first value of a wrong type is answered as an error and no dialog opens.
  platform::ConfirmDialogOptions options;
  for (auto [key, field] :
       {std::pair{"title", &options.title}, std::pair{"message", &options.message},
        std::pair{"kind", &options.kind}, std::pair{"okLabel", &options.ok_label},
        std::pair{"cancelLabel", &options.cancel_label}}) {
    auto value = args.optional_text(key);
    if (!value) return responder.answer_error(value.error());
    *field = value->value_or("");
  }
  auto owned = std::make_shared<Responder>(std::move(responder));
  app.shell.dialog_confirm(options,
                           [owned](bool ok) { owned->answer_json(ok ? "true" : "false"); });
}

// The one place where a command is registered. Tasks keep references to its entries, so it must
// live as long as the program. Names must be unique, since the search stops at the first match. A
// body listed as blocking runs off the main thread, and anything it shares with sync commands must
// allow for that.
const std::array kCommands = {
    Command{"get_snapshot", Kind::sync, &cmd_get_snapshot},
    Command{"add_paths", Kind::blocking, &cmd_add_paths},
    Command{"set_settings", Kind::sync, &cmd_set_settings},
    Command{"start", Kind::sync, &tool_status_command<&ToolEngine::start>},
    Command{"pause", Kind::sync, &tool_command<&ToolEngine::pause>},
    Command{"stop", Kind::sync, &tool_command<&ToolEngine::stop>},
    Command{"cancel_jobs", Kind::sync, &tool_ids_command<&ToolEngine::cancel_jobs>},
    Command{"retry_jobs", Kind::sync, &tool_ids_command<&ToolEngine::retry_jobs>},
    Command{"retry_failed", Kind::sync, &tool_command<&ToolEngine::retry_failed>},
    Command{"remove_jobs", Kind::sync, &tool_ids_command<&ToolEngine::remove_jobs>},
    Command{"prioritize_jobs", Kind::sync, &tool_ids_command<&ToolEngine::prioritize_jobs>},
    Command{"clear_jobs", Kind::sync, &cmd_clear_jobs},
    Command{"job_log", Kind::sync, &cmd_job_log},
    Command{"merge_reorder", Kind::sync, &cmd_merge_reorder},
    Command{"merge_move", Kind::sync, &cmd_merge_move},
    Command{"merge_set_output", Kind::sync, &cmd_merge_set_output},
    Command{"is_busy", Kind::sync, &cmd_is_busy},
    Command{"quit_app", Kind::deferred, nullptr, &cmd_quit_app},
    Command{"restart_app", Kind::deferred, nullptr, &cmd_restart_app},
    Command{"open_path", Kind::sync, &cmd_open_path},
    Command{"reveal_path", Kind::sync, &cmd_reveal_path},
    Command{"validate_ranges", Kind::sync, &cmd_validate_ranges},
    Command{"save_redaction_report", Kind::sync, &cmd_save_redaction_report},
    Command{"remove_name_model", Kind::sync, &cmd_remove_name_model},
    Command{"page_counts", Kind::blocking, &cmd_page_counts},
    Command{"runtime_info", Kind::blocking, &cmd_runtime_info},
    Command{"name_model_status", Kind::sync, &cmd_name_model_status},
    Command{"download_name_model", Kind::blocking, &cmd_download_name_model},
    Command{"cancel_name_model", Kind::sync, &cmd_cancel_name_model},
    Command{"matters_list", Kind::blocking, &cmd_matters_list},
    Command{"matter_create", Kind::blocking, &cmd_matter_create},
    Command{"matter_forget", Kind::blocking, &cmd_matter_forget},
    Command{"restore_text", Kind::blocking, &cmd_restore_text},
    Command{"restore_save", Kind::blocking, &cmd_restore_save},
    Command{"runtime_setup_status", Kind::sync, &cmd_runtime_setup_status},
    Command{"download_runtime", Kind::blocking, &cmd_download_runtime},
    Command{"import_runtime", Kind::blocking, &cmd_import_runtime},
    Command{"cancel_runtime_download", Kind::sync, &cmd_cancel_runtime_download},
    Command{"check_update", Kind::blocking, &cmd_check_update},
    Command{"install_update", Kind::blocking, &cmd_install_update},
    Command{"analytics_status", Kind::sync, &cmd_analytics_status},
    Command{"set_analytics", Kind::sync, &cmd_set_analytics},
    // The window shell's dialogs.
    Command{"dialog_open", Kind::deferred, nullptr, &cmd_dialog_open},
    Command{"dialog_save", Kind::deferred, nullptr, &cmd_dialog_save},
    Command{"dialog_confirm", Kind::deferred, nullptr, &cmd_dialog_confirm},
};

// Compares the exact, case-sensitive name. The pointer leads into the static table, so it may
// outlast the call; null means there is no such command.
const Command* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

void answer(Responder& responder, const Answer& result) {
  if (result) {
    responder.answer_json(*result);
  } else {
    responder.answer_error(result.error());
  }
}

// Runs the command's body and answers it. A fault that throws is written on standard error and
// answered with its text, so neither the call nor the program is lost over it.
void run_body(app::App& app, const Command& command, const Json& args, Responder& responder) {
  // Keeps a reference to `args`, which the caller must hold until the body returns:
  // `invoke_handler` does so for sync commands, the task for blocking ones.
  const Arguments arguments(command.name, args);
  try {
    answer(responder, command.body(app, arguments));
  } catch (...) {
    // The current exception exists only inside the handler, so its text is taken here. Catching
    // everything matters on the pool too, where the page would otherwise wait for an answer that
    // does not come.
    const std::string what = exception_text(std::current_exception());
    std::fprintf(stderr, "%s: %s\n", std::string(command.name).c_str(), what.c_str());
    // A body has no access to the responder, so when it throws no answer has been given yet.
    responder.answer_error("Something went wrong: " + what);
  }
}

// A task owns its request: the arguments and the responder move with it.
struct Task {
  // A reference is enough: run.cpp destroys the App only if the tasks end within the grace time,
  // and otherwise leaves it alive until the process ends or is replaced.
  app::App& app;
  // Refers to an entry of the static table, not to anything owned by the call that posted the
  // task.
  const Command& command;
  Json args;
  Responder responder;

  void operator()() { run_body(app, command, args, responder); }
};

}  // namespace

Result<ToolEngine*> engine_for_tool(const Engines& engines, std::string_view tool) {
  auto key = tool_key_from_str(tool);
  // A name that is no tool and a tool that has no engine in this program both end as null and get
  // the same message. On success the pointer is therefore not null; the engine stays owned by
  // `engines`.
  ToolEngine* engine = key ? engines.find(*key) : nullptr;
  if (!engine) return fail("Unknown tool: " + std::string(tool));
  return engine;
}

// Name and arguments come by value so that a blocking command can take them along after this call
// has returned.
void invoke_handler(app::App& app, std::string name, Json args, Responder responder) {
  const Command* command = find_command(name);
  if (!command) return responder.answer_error("Unknown command: " + name);
  switch (command->kind) {
    case Kind::sync:
      return run_body(app, *command, args, responder);
    case Kind::deferred: {
      // Lives only until the deferred function returns, so a dialog's callback must not hold on to
      // it or to views into it.
      const Arguments arguments(command->name, args);
      return command->deferred(app, arguments, responder);
    }
    case Kind::blocking:
      // The name is taken from the table entry because its literal outlives this call, unlike the
      // `name` parameter.
      app.runtime.post_blocking(command->name,
                                Task{app, *command, std::move(args), std::move(responder)});
      return;
  }
}

// The names come in table order and view literals, so they stay valid after the list itself is
// gone.
std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& command : kCommands) names.push_back(command.name);
  return names;
}

}  // namespace qlx::commands
