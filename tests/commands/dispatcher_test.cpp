/*
 * These tests send named commands with JSON arguments through invoke_handler, as the page would,
 * and check the one answer that comes back as JSON text or as an error. Bridge builds an App over
 * a fake shell, a fake opener and stub engines, and its call method turns the asynchronous answer
 * into a plain return value. Tests set up a stub's state or canned answer first, make the call,
 * then look at what the stub recorded. Most tests build their own Bridge, so counters and settings
 * don't carry over between them. The last test covers the key order of the JSON text itself.
 */
#include "commands/dispatcher.h"

#include <chrono>
#include <future>
#include <thread>

#include <stdexcept>

#include <gtest/gtest.h>

#include "support/fake_keychain.h"

#include "app/app_support.h"
#include "commands/answers.h"
#include "name_model/name_model.h"
#include "platform/fake_window_shell.h"
#include "platform/keychain.h"
#include "platform/opener.h"
#include "round_trip/matter.h"
#include "round_trip/matter_key.h"
#include "support/temp_dir.h"

namespace qlx::commands {
namespace {

namespace fs = std::filesystem;
using testing::StubEngine;

// Holds one command's outcome: json is set on success and error on failure, not both. The thread
// is the one that delivered the answer, which lets a test tell work done on the caller's thread
// from work handed elsewhere.
struct Answered {
  std::optional<std::string> json;
  std::optional<std::string> error;
  std::thread::id thread;
};

// An app whose five engines are stand-ins, over a fake shell and opener.
struct Bridge {
  // Member order matters: the app is built over the shell and the opener, and members are
  // destroyed in reverse, so both outlive it. The desktop comes first because its folder holds the
  // data directory used by the app.
  testing::PrivateDesktop desktop;
  platform::FakeWindowShell shell;
  platform::FakeOpener opener;
  std::unique_ptr<app::App> app;
  std::map<ToolKey, std::shared_ptr<StubEngine>> engines;

  // Builds the app in the state that follows a successful start-up, but by hand: the engines, the
  // runtime and the usage state are put in place directly, and set_up is raised last.
  Bridge() {
    app::SetupOptions options;
    options.opener = &opener;
    const fs::path data = desktop.dir().path() / "data";
    fs::create_directories(data);
    app = std::make_unique<app::App>(shell, app::DataDirs{data, data}, app::AppServices{}, options);
    // Each stub is owned by both the app and this map, so a test can change or inspect the very
    // engine that the dispatcher reaches.
    for (ToolKey tool : kEngineOrder) {
      engines[tool] = std::make_shared<StubEngine>(std::string(tool_key_name(tool)));
      app->engines.set(tool, engines[tool]);
    }
    // The runtime is present but holds a failure, so commands that need it answer with this text;
    // several tests compare against it.
    app->app_runtime = std::make_shared<AppRuntime>(fail("No runtime in this test"));
    app->shared.usage = std::make_shared<UsageState>(data, std::nullopt, "0.3.2", Prefs{});
    // Without this flag commands are refused with an error, as the start-up test near the end
    // shows.
    app->set_up = true;
  }

  // Calls the command and waits for its one answer, wherever it comes from.
  Answered call(const std::string& name, Json args = Json::object()) {
    // The promise and the counter are shared with the responder, which may be run or released on
    // another thread after this function has moved on.
    auto promise = std::make_shared<std::promise<Answered>>();
    auto future = promise->get_future();
    auto count = std::make_shared<std::atomic<int>>(0);
    invoke_handler(*app, name, std::move(args),
                   platform::Responder([promise, count](Result<std::string> answer) {
                     // A promise can be set once and throws the second time, so a further answer
                     // is dropped here instead of raising inside the code that sent it.
                     if (count->fetch_add(1) > 0) return;
                     Answered a;
                     a.thread = std::this_thread::get_id();
                     if (answer) {
                       a.json = *answer;
                     } else {
                       a.error = answer.error();
                     }
                     promise->set_value(std::move(a));
                   }));
    // EXPECT is used because ASSERT can't appear in a function that returns a value. The command's
    // name is added so that a missing answer can be traced to its call.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
    return future.get();
  }

  StubEngine& engine(ToolKey tool) { return *engines[tool]; }
};

// The names are spelled out rather than taken from the dispatcher, so that a renamed or dropped
// command fails the test. The comparison goes one way: a command added to the dispatcher doesn't
// have to be listed here.
const std::vector<std::string> kTableNames = {"get_snapshot",
                                              "add_paths",
                                              "set_settings",
                                              "start",
                                              "pause",
                                              "stop",
                                              "cancel_jobs",
                                              "retry_jobs",
                                              "retry_failed",
                                              "remove_jobs",
                                              "prioritize_jobs",
                                              "clear_jobs",
                                              "job_log",
                                              "merge_reorder",
                                              "merge_move",
                                              "merge_set_output",
                                              "is_busy",
                                              "quit_app",
                                              "restart_app",
                                              "open_path",
                                              "reveal_path",
                                              "validate_ranges",
                                              "save_redaction_report",
                                              "remove_name_model",
                                              "page_counts",
                                              "runtime_info",
                                              "name_model_status",
                                              "download_name_model",
                                              "cancel_name_model",
                                              "matters_list",
                                              "matter_create",
                                              "matter_forget",
                                              "restore_text",
                                              "restore_save",
                                              "runtime_setup_status",
                                              "download_runtime",
                                              "import_runtime",
                                              "cancel_runtime_download",
                                              "check_update",
                                              "install_update",
                                              "analytics_status",
                                              "set_analytics"};

TEST(Dispatcher, EveryCommandIsServedByItsName) {
  const auto names = command_names();
  for (const auto& name : kTableNames) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  for (const char* dialog : {"dialog_open", "dialog_save", "dialog_confirm"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), dialog), names.end()) << dialog;
  }
  Bridge b;
  // Names are matched with their case, so Get_Snapshot is unknown although get_snapshot exists.
  // The arguments are valid, which leaves the name as the reason for the error.
  EXPECT_EQ(b.call("Get_Snapshot", {{"tool", "ocr"}}).error, "Unknown command: Get_Snapshot");
}

// Each case has one bad or missing argument and expects the error to name it. Afterwards no engine
// may have recorded work and the opener must be unused, which shows that decoding failed before
// any side effect.
TEST(Dispatcher, ArgumentsAreDecodedBeforeAnythingRuns) {
  struct Case {
    const char* command;
    Json args;
    std::string error_part;  // the answer's error contains this
  };
  // Several rows fix a finer rule. With tool "pdf" and no ids, cancel_jobs complains about the
  // ids, so the argument shapes are checked before the tool is looked up. One negative id spoils
  // the whole list, one unknown status does the same, and an id given as the string "7" isn't
  // converted to a number. The path is built with an explicit length of 3, since a plain literal
  // would end at its NUL byte and arrive as a valid "a".
  const Case cases[] = {
      {"get_snapshot", Json::object(), "\"tool\""},
      {"get_snapshot", {{"tool", 3}}, "\"tool\""},
      {"get_snapshot", {{"tool", "pdf"}}, "Unknown tool: pdf"},
      {"cancel_jobs", {{"tool", "pdf"}}, "\"ids\""},
      {"cancel_jobs", {{"tool", "ocr"}, {"ids", {1, -2}}}, "\"ids\""},
      {"clear_jobs", {{"tool", "ocr"}, {"statuses", {"done", "finished"}}}, "\"statuses\""},
      {"set_settings", {{"tool", "ocr"}, {"settings", "x"}}, "\"settings\""},
      {"job_log", {{"tool", "ocr"}, {"id", "7"}}, "\"id\""},
      {"merge_move",
       {{"fromGroup", 1}, {"toGroup", "new"}, {"paths", Json::array()}},
       "\"toGroup\""},
      {"merge_set_output", {{"path", "/x"}}, "\"groupId\""},
      {"open_path", {{"path", std::string("a\0b", 3)}}, "\"path\""},
      {"set_analytics", Json::object(), "\"enabled\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    // A new app for each case keeps the counters at zero, so a recorded call can be blamed on this
    // row.
    Bridge b;
    const auto answer = b.call(c.command, c.args);
    ASSERT_TRUE(answer.error);
    EXPECT_NE(answer.error->find(c.error_part), std::string::npos) << *answer.error;
    for (auto& [tool, engine] : b.engines) {
      EXPECT_EQ(engine->snapshots + engine->clears + engine->merge_moves, 0);
      EXPECT_TRUE(engine->last_ids.empty());
    }
    EXPECT_TRUE(b.opener.opened.empty());
  }
}

// The tool argument picks the engine, and the rest must arrive unchanged: ids 3 and 1 keep their
// order, and statuses become enum values. An engine's failure text is passed on word for word,
// while commands with nothing to return answer "null".
TEST(Dispatcher, PerToolCommandsReachTheirEngine) {
  Bridge b;
  EXPECT_EQ(b.call("cancel_jobs", {{"tool", "split"}, {"ids", {3, 1}}}).json, "null");
  EXPECT_EQ(b.engine(ToolKey::split).last_ids, (std::vector<std::uint64_t>{3, 1}));
  EXPECT_EQ(b.call("clear_jobs", {{"tool", "ocr"}, {"statuses", {"done", "failed"}}}).json, "null");
  EXPECT_EQ(b.engine(ToolKey::ocr).cleared,
            (std::vector<JobStatus>{JobStatus::done, JobStatus::failed}));
  b.engine(ToolKey::compress).start_answer = fail("Choose an output folder first.");
  EXPECT_EQ(b.call("start", {{"tool", "compress"}}).error, "Choose an output folder first.");
  EXPECT_EQ(b.call("job_log", {{"tool", "extract"}, {"id", 99}}).json, "[]");
  EXPECT_EQ(b.call("add_paths", {{"tool", "merge"}, {"paths", Json::array()}}).json,
            R"({"added":0,"duplicates":0,"ignored":0})");
  EXPECT_EQ(b.call("set_settings", {{"tool", "ocr"}, {"settings", {{"deskew", true}}}}).json,
            "null");
  EXPECT_EQ(b.engine(ToolKey::ocr).settings, (Json{{"deskew", true}}));
}

// The page may leave out an optional field or send null, and both must reach the engine as an
// empty optional. The first pass omits toGroup and path, the second sets them to null, and the
// expectations are the same.
TEST(Dispatcher, MergeGroupCommandsTakeNullAndAbsentAlike) {
  for (bool absent : {true, false}) {
    Bridge b;
    Json move = {{"fromGroup", 4}, {"paths", {"/a.pdf"}}};
    Json output = {{"groupId", 4}};
    if (!absent) {
      move["toGroup"] = nullptr;
      output["path"] = nullptr;
    }
    EXPECT_EQ(b.call("merge_move", move).json, "null");
    EXPECT_EQ(b.engine(ToolKey::merge).merge_to, std::nullopt);
    EXPECT_EQ(b.call("merge_set_output", output).json, "null");
    EXPECT_EQ(b.engine(ToolKey::merge).merge_output, std::nullopt);
    // An empty output path looks the same as one that was not set, so the count proves that the
    // call reached the engine.
    EXPECT_EQ(b.engine(ToolKey::merge).merge_outputs, 1);
  }
  Bridge b;
  EXPECT_EQ(b.call("merge_move", {{"fromGroup", 4}, {"toGroup", 2}, {"paths", {"/a.pdf"}}}).json,
            "null");
  // A number still gets through, so the empty values above don't come from the field being
  // ignored.
  EXPECT_EQ(b.engine(ToolKey::merge).merge_to, 2u);
}

// The question goes through the engines in kEngineOrder and ends at the first yes. With ocr busy,
// the first engine is asked once and the other four not at all; with merge busy, all five are
// asked, since merge comes last.
TEST(Dispatcher, IsBusyAsksInOrderAndStopsAtTheFirstBusy) {
  struct Case {
    ToolKey busy;
    std::vector<int> asked;  // in engine order
  };
  for (const auto& c :
       {Case{ToolKey::ocr, {1, 0, 0, 0, 0}}, Case{ToolKey::merge, {1, 1, 1, 1, 1}}}) {
    Bridge b;
    b.engine(c.busy).busy = true;
    EXPECT_EQ(b.call("is_busy").json, "true");
    for (std::size_t i = 0; i < kEngineOrder.size(); ++i) {
      EXPECT_EQ(b.engine(kEngineOrder[i]).busy_questions, c.asked[i]) << i;
    }
  }
  // With no engine busy, the answer is false rather than null or an error.
  Bridge idle;
  EXPECT_EQ(idle.call("is_busy").json, "false");
}

// The answer is the number of ranges, not of pages: "1-3, 4-10, 11-" gives 3, and the open end of
// the last one is accepted. Empty text is an error with a hint, not a count of 0.
TEST(Dispatcher, ValidateRangesCountsOrSaysWhatIsWrong) {
  Bridge b;
  EXPECT_EQ(b.call("validate_ranges", {{"ranges", "1-3, 4-10, 11-"}}).json, "3");
  EXPECT_EQ(b.call("validate_ranges", {{"ranges", ""}}).error,
            "Enter at least one page range, e.g. 1-3, 4-");
}

// Busy engines don't hold up quitting: two are busy, yet all are shut down exactly once and the
// shell gets a single exit code, 0. The restart flag must stay clear, since a restart also shuts
// the engines down.
TEST(Dispatcher, QuitShutsEveryEngineDownThenExitsWithZero) {
  Bridge b;
  b.engine(ToolKey::ocr).busy = true;
  b.engine(ToolKey::split).busy = true;
  EXPECT_EQ(b.call("quit_app").json, "null");
  for (auto& [tool, engine] : b.engines) EXPECT_EQ(engine->shutdowns, 1);
  EXPECT_EQ(b.shell.exit_codes(), std::vector<int>{0});
  EXPECT_FALSE(b.shell.restart_requested());
}

// This calls invoke_handler directly because Bridge::call waits for an answer, and a restart
// doesn't send one. The counter stays at 0 while the shell records the request and each engine is
// shut down once.
TEST(Dispatcher, RestartShutsDownAndRestartsWithoutAnAnswer) {
  Bridge b;
  int answers = 0;
  invoke_handler(*b.app, "restart_app", Json::object(),
                 platform::Responder([&](Result<std::string>) { ++answers; }));
  EXPECT_EQ(answers, 0);
  EXPECT_TRUE(b.shell.restart_requested());
  for (auto& [tool, engine] : b.engines) EXPECT_EQ(engine->shutdowns, 1);
}

// The path is handed to the opener as it is, spaces included. A failure from the opener becomes
// the command's error with its text unchanged.
TEST(Dispatcher, OpeningAndRevealingGoThroughTheOpener) {
  Bridge b;
  EXPECT_EQ(b.call("open_path", {{"path", "/tmp/a b.pdf"}}).json, "null");
  EXPECT_EQ(b.opener.opened, std::vector<fs::path>{"/tmp/a b.pdf"});
  b.opener.answer = fail("Not found: /tmp/gone");
  EXPECT_EQ(b.call("reveal_path", {{"path", "/tmp/gone"}}).error, "Not found: /tmp/gone");
}

// Builds a job as it appears in an engine's snapshot, with a redaction log of one item. The id
// also goes into the file name, so id 3 gives "file3.pdf". The extra pair of braces around the
// item makes "items" an array holding one object.
Json redacted_job(std::uint64_t id, const char* status) {
  return Json{{"id", id},
              {"status", status},
              {"extra",
               {{"redactionLog",
                 {{"name", "file" + std::to_string(id) + ".pdf"},
                  {"pageCount", 1},
                  {"items",
                   {{{"kind", "email"},
                     {"tag", "EMAIL"},
                     {"count", 1},
                     {"distinct", 1},
                     {"pages", {1}},
                     {"how", {{"tag", 1}}}}}}}}}}};
}

// The answer is the number of jobs written to the report. A job counts when it is done and its id
// was chosen; an empty id list chooses all of them, so jobs 1 and 3 give 2 while the failed job 2
// is left out.
TEST(Dispatcher, SaveRedactionReportWritesTheChosenFinishedJobs) {
  Bridge b;
  b.engine(ToolKey::ocr).snapshot =
      Json{{"jobs", {redacted_job(1, "done"), redacted_job(2, "failed"), redacted_job(3, "done")}}};
  const fs::path dir = b.desktop.dir().path();
  // Only the ids, the path and the tool vary between the calls below; "ocr" is the default because
  // that stub holds the jobs.
  const auto save = [&](Json ids, fs::path path, const char* tool = "ocr") {
    return b.call("save_redaction_report",
                  {{"tool", tool}, {"ids", ids}, {"path", path.string()}, {"when", "today"}});
  };
  EXPECT_EQ(save(Json::array(), dir / "all.pdf").json, "2");
  EXPECT_EQ(testing::read_file((dir / "all.pdf").string()).substr(0, 5), "%PDF-");
  // The path is used exactly as given: without an extension, the report is written to "log" and no
  // ".pdf" is added.
  EXPECT_EQ(save({3}, dir / "log").json, "1");
  EXPECT_TRUE(fs::is_regular_file(dir / "log"));
  // When no chosen job qualifies, the command fails before it creates a file, so no empty report
  // is left behind.
  EXPECT_EQ(save({2}, dir / "none.pdf").error, "None of these files were redacted.");
  EXPECT_FALSE(fs::exists(dir / "none.pdf"));
  EXPECT_EQ(save({1}, dir / "x.pdf", "pdf").error, "Unknown tool: pdf");
  // Ids are looked up in the named tool's own snapshot. Job 1 exists in ocr, but asking merge for
  // it finds nothing.
  EXPECT_EQ(save({1}, dir / "merge.pdf", "merge").error, "None of these files were redacted.");
  // The folder "gone" doesn't exist and isn't created. Just the start of the message is compared,
  // leaving the cause that follows it free to vary.
  const auto missing = save({1}, dir / "gone/log.pdf");
  ASSERT_TRUE(missing.error);
  EXPECT_TRUE(missing.error->starts_with("Couldn't save the log: ")) << *missing.error;

  // A link planted at the temporary name is replaced, never written through.
  const fs::path victim = dir / "victim.txt";
  testing::TempDir unused;
  // The temporary stream closes at the end of this statement, so "keep" is in the file before the
  // link and the save come into play.
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir / "planted.pdf.qlx-partial");
  EXPECT_EQ(save({1}, dir / "planted.pdf").json, "1");
  EXPECT_EQ(testing::read_file(victim.string()), "keep");
  // symlink_status looks at the link itself and doesn't follow it, so this checks that the name is
  // gone, not just that its target is.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "planted.pdf.qlx-partial")));
}

// One busy engine is enough to refuse the removal, and the refusal leaves the folder untouched.
// Once that engine is idle, the same call succeeds and deletes the folder.
TEST(Dispatcher, RemoveNameModelWaitsForTheTools) {
  Bridge b;
  b.engine(ToolKey::split).busy = true;
  const fs::path model = b.desktop.dir().path() / "data/name-model";
  fs::create_directories(model);
  b.app->name_model_dir = model;
  EXPECT_EQ(b.call("remove_name_model").error, "Wait until no files are being processed");
  EXPECT_TRUE(fs::exists(model));
  b.engine(ToolKey::split).busy = false;
  EXPECT_EQ(b.call("remove_name_model").json, "null");
  EXPECT_FALSE(fs::exists(model));
}

// Answers are compared as text, because comparing parsed JSON objects would not notice a change in
// key order.
TEST(Dispatcher, RecordsKeepTheirKeyOrder) {
  Bridge b;
  const auto status = b.call("name_model_status");
  ASSERT_TRUE(status.json);
  EXPECT_EQ(*status.json, R"({"installed":false,"downloading":false,"sizeBytes":365452872})");
  const auto info = b.call("runtime_info");
  ASSERT_TRUE(info.json);
  // A runtime that failed to load is still a successful answer here: ok is false, the reason is in
  // the error field, and the unknown values are null or empty.
  EXPECT_EQ(*info.json,
            R"({"ok":false,"root":null,"error":"No runtime in this test",)"
            R"("ocrmypdf":null,"tesseract":null,"languages":[],"supportsSuspend":true})");

  // The store is replaced by one with a fake keychain and a folder inside the test's own
  // directory, so the real keychain isn't touched.
  b.app->matters = std::make_shared<MatterStore>(
      b.desktop.dir().path() / "keys", std::make_shared<testing::FakeKeychain>(),
      "com.Tallowmere.pdftools", platform::system_clock());
  const auto created = b.call("matter_create", {{"name", "Smith v Jones"}});
  ASSERT_TRUE(created.json) << created.error.value_or("");
  const Json summary = Json::parse(*created.json);
  const auto id = summary["id"].get<std::string>();
  // The id comes from the answer and the creation time can't be known beforehand, so the text is
  // checked in two parts, before and after that time.
  EXPECT_TRUE(
      created.json->starts_with(R"({"id":")" + id + R"(","name":"Smith v Jones","created":)"))
      << *created.json;
  EXPECT_NE(created.json->find(R"(,"kinds":{},"files":0})"), std::string::npos) << *created.json;
  const auto list = b.call("matters_list");
  ASSERT_TRUE(list.json);
  // The list must contain the same text that creation returned, so both commands have to write the
  // record with the same keys in the same order.
  EXPECT_EQ(*list.json, "[" + *created.json + "]");
  EXPECT_EQ(b.call("matter_forget", {{"id", id}}).json, "null");
}

// Just the answering thread matters in the loop, so it makes no difference whether a command
// succeeds. A match with the calling thread would mean that the slow work had held up the caller.
TEST(Dispatcher, SlowCommandsAnswerFromTheRuntimeNotTheCaller) {
  Bridge b;
  for (const char* name : {"download_name_model", "matters_list", "page_counts", "runtime_info"}) {
    Json args = Json::object();
    // page_counts needs its paths to get past argument decoding and reach the slow part.
    if (std::string_view(name) == "page_counts") args["paths"] = Json::array({"/x.pdf"});
    const auto answer = b.call(name, args);
    EXPECT_NE(answer.thread, std::this_thread::get_id()) << name;
  }
  EXPECT_EQ(b.call("page_counts", {{"paths", {"/x.pdf"}}}).error, "No runtime in this test");
}

// The fake shell's initial answers stand for a user who cancels: null for the file dialogs and
// false for the confirmation. Setting an answer shows that it is passed back, as an array when
// several files may be chosen and as a single string for a save.
TEST(Dispatcher, DialogsAnswerWhatTheUserChose) {
  Bridge b;
  EXPECT_EQ(b.call("dialog_open", {{"directory", true}}).json, "null");
  b.shell.open_answer = std::vector<std::string>{"/a.pdf", "/b.pdf"};
  EXPECT_EQ(b.call("dialog_open",
                   {{"multiple", true}, {"filters", {{{"name", "PDF"}, {"extensions", {"pdf"}}}}}})
                .json,
            R"(["/a.pdf","/b.pdf"])");
  // Filters must be a list of records, so a bare string is refused even though the shell has an
  // answer ready.
  EXPECT_TRUE(b.call("dialog_open", {{"filters", "pdf"}}).error);
  EXPECT_EQ(b.call("dialog_save", {{"defaultPath", "/tmp/log.pdf"}}).json, "null");
  b.shell.save_answer = "/tmp/log.pdf";
  EXPECT_EQ(b.call("dialog_save").json, R"("/tmp/log.pdf")");
  EXPECT_EQ(b.call("dialog_confirm", {{"title", "Quit?"}, {"okLabel", "Quit anyway"}}).json,
            "false");
  b.shell.confirm_answer = true;
  EXPECT_EQ(b.call("dialog_confirm").json, "true");
}

// Bridge passes an empty AppServices. Status questions then get a complete record saying that
// nothing is needed or available, and a cancel succeeds with nothing to cancel, while commands
// that would have to do something answer with an error.
TEST(Dispatcher, ServicesNotInThisProgramSaySo) {
  Bridge b;
  EXPECT_EQ(b.call("runtime_setup_status").json,
            R"({"needed":false,"downloading":false,"sizeBytes":0,"url":null,"error":null})");
  EXPECT_EQ(b.call("analytics_status").json,
            R"({"available":false,"enabled":false,"asked":false})");
  EXPECT_EQ(b.call("cancel_runtime_download").json, "null");
  for (const char* name : {"download_runtime", "check_update", "install_update"}) {
    EXPECT_TRUE(b.call(name).error) << name;
  }
}

// A fault that throws inside a command is answered with its text; the program goes on.
TEST(Dispatcher, ACommandThatThrowsIsAnsweredAndTheProgramGoesOn) {
  Bridge b;
  // The same throwing function serves both commands, so the two ways of running a command must
  // turn an exception into the same error text.
  auto boom = [](app::App&) -> Result<Json> { throw std::runtime_error("boom"); };
  b.app->services.check_update = boom;      // run on the blocking pool
  b.app->services.analytics_status = boom;  // run on the caller's thread
  ::testing::internal::CaptureStderr();
  for (const char* name : {"check_update", "analytics_status"}) {
    EXPECT_EQ(b.call(name).error, "Something went wrong: boom") << name;
  }
  // Capturing ends before the checks on it, and the log must name the command beside the
  // exception's text. The is_busy call that follows shows that commands still work afterwards.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("check_update: boom"), std::string::npos) << err;
  EXPECT_EQ(b.call("is_busy").json, "false");
}

// With the flag lowered, even a simple question gets an error that contains the command's name.
// Quitting is refused too, and the shell must not have received an exit code.
TEST(Dispatcher, CommandsBeforeStartUpAreAnsweredWithAnError) {
  Bridge b;
  b.app->set_up = false;
  const auto answer = b.call("is_busy");
  ASSERT_TRUE(answer.error);
  EXPECT_NE(answer.error->find("is_busy"), std::string::npos);
  EXPECT_TRUE(b.call("quit_app").error);
  EXPECT_TRUE(b.shell.exit_codes().empty());
}

// Keys that belong to a known record come first in that record's order, at each level of nesting;
// the others follow sorted by byte. Here "unknown" is itself such a record key, so it precedes
// "alpha" and "zeta", which are the leftovers. Inside "matter", files moves from first to last,
// and inside the piece, code does the same.
TEST(OrderedJson, RecordKeysFirstTheRestInByteOrder) {
  const Json value = {{"zeta", 1},
                      {"unknown", Json::array()},
                      {"matter", {{"files", 0}, {"id", "a"}, {"name", "n"}}},
                      {"pieces", {{{"code", "C"}, {"text", "t"}, {"type", "value"}}}},
                      {"text", "x"},
                      {"alpha", 2}};
  EXPECT_EQ(*ordered_json(value),
            R"({"matter":{"id":"a","name":"n","files":0},"pieces":[{"type":"value","text":"t",)"
            R"("code":"C"}],"text":"x","unknown":[],"alpha":2,"zeta":1})");
}

}  // namespace
}  // namespace qlx::commands
