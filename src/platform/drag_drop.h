// Files dragged onto the window: the web view's drag signals turned into the four events the page
// listens to. "app://drag-enter" {paths, position} once the drag's file list is known,
// "app://drag-over" {position} while it moves, "app://drag-drop" {paths, position}, and
// "app://drag-leave" (null) when it leaves without a drop. Positions are {x, y} in the view's
// pixels. Only local files count: a drag of a uri-list without any reports no paths, and a drag
// that carries no uri-list at all (text from another program, an element the page drags itself)
// is not reported.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace qlx::platform {

// The local paths of a "text/uri-list" (one URI per line, "#" lines are comments); other URIs
// are passed over.
std::vector<std::string> paths_from_uri_list(std::string_view text);

class DragTracker {
 public:
  using Emit = std::function<void(std::string_view name, Json payload)>;
  explicit DragTracker(Emit emit) : emit_(std::move(emit)) {}

  // The pointer moved over the view during a drag. True on the first motion of a drag: the
  // caller then asks for the drag's uri-list, which arrives through `data_received`.
  bool motion(int x, int y);
  void data_received(std::string_view uri_list, int x, int y);
  // The drag's targets hold no "text/uri-list": nothing of this drag is reported.
  void no_files();
  // GTK reports a leave right before every drop, so a leave is only settled by `settle_leave`,
  // called once the current signal has been handled (from an idle callback).
  void leave();
  void settle_leave();
  void drop(int x, int y);

  // A whole drag of `uri_list` dropped at (x, y), in the order GTK reports a real one (the first
  // motion, the list, more motion, the leave right before the drop, the drop): for automation,
  // where no real drag can be made.
  void replay_drop(std::string_view uri_list, int x, int y);

 private:
  void reset();
  static Json position(int x, int y);

  Emit emit_;
  bool in_drag_ = false;
  bool leave_pending_ = false;
  bool silent_ = false;
  std::optional<std::vector<std::string>> paths_;
  std::optional<std::pair<int, int>> drop_at_;  // a drop that waits for the file list
};

}  // namespace qlx::platform
