#include "platform/drag_drop.h"

#include <glib.h>

namespace qlx::platform {

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // An unterminated last line gives npos, and npos + 1 wraps to 0: nothing would be removed and
    // the loop would not end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::string uri(line);
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path == nullptr) continue;
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

Json DragTracker::position(int x, int y) {
  return Json{{"x", x}, {"y", y}};
}

bool DragTracker::motion(int x, int y) {
  leave_pending_ = false;
  if (!in_drag_) {
    in_drag_ = true;
    return true;
  }
  if (paths_) emit_("app://drag-over", Json{{"position", position(x, y)}});
  return false;
}

void DragTracker::data_received(std::string_view uri_list, int x, int y) {
  if (!in_drag_ || paths_ || silent_) return;
  paths_ = paths_from_uri_list(uri_list);
  emit_("app://drag-enter", Json{{"paths", *paths_}, {"position", position(x, y)}});
  if (drop_at_) drop(drop_at_->first, drop_at_->second);
}

void DragTracker::no_files() {
  if (in_drag_ && !paths_) silent_ = true;
}

void DragTracker::leave() {
  if (in_drag_) leave_pending_ = true;
}

void DragTracker::settle_leave() {
  if (!leave_pending_) return;
  // Read before reset clears paths_; a drag whose list never came ends silently.
  const bool announced = paths_.has_value();
  reset();
  if (announced) emit_("app://drag-leave", nullptr);
}

void DragTracker::drop(int x, int y) {
  leave_pending_ = false;
  if (!in_drag_) return;
  if (silent_) {
    reset();
    return;
  }
  if (!paths_) {
    drop_at_ = std::make_pair(x, y);
    return;
  }
  auto paths = std::move(*paths_);
  reset();
  emit_("app://drag-drop", Json{{"paths", std::move(paths)}, {"position", position(x, y)}});
}

void DragTracker::replay_drop(std::string_view uri_list, int x, int y) {
  if (motion(x, y)) data_received(uri_list, x, y);
  motion(x, y);
  leave();
  drop(x, y);
  settle_leave();
}

void DragTracker::reset() {
  in_drag_ = false;
  leave_pending_ = false;
  silent_ = false;
  paths_.reset();
  drop_at_.reset();
}

}  // namespace qlx::platform
