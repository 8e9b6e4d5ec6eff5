// Reading process states from /proc, and waiting for a condition with a generous deadline
// instead of sleeping a fixed time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace qlx::testing {

struct ProcStat {
  char state = '?';  // R, S, D, T (stopped), Z (ended, not reaped), ...
  pid_t pgrp = 0;
};

// The state of a process, or nothing when /proc no longer lists it (it has been reaped).
inline bool read_proc_stat(pid_t pid, ProcStat& out) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return false;  // reaped between the open and the read: the stream throws on ESRCH
  }
  // The command name is in parentheses and may itself hold spaces and parentheses.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  pid_t ppid = 0;
  fields >> out.state >> ppid >> out.pgrp;
  return static_cast<bool>(fields);
}

inline char state_of(pid_t pid) {
  ProcStat stat;
  return read_proc_stat(pid, stat) ? stat.state : '-';
}

// Every process /proc lists in the group, with its state.
inline std::map<pid_t, char> group_states(pid_t pgid) {
  std::map<pid_t, char> members;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcStat stat;
    const auto pid = static_cast<pid_t>(std::atoi(name.c_str()));
    if (read_proc_stat(pid, stat) && stat.pgrp == pgid) members[pid] = stat.state;
  }
  return members;
}

// True for a group whose every member answers `pred` for its state (and which has members).
inline bool all_members(pid_t pgid, const std::function<bool(char)>& pred) {
  const auto members = group_states(pgid);
  if (members.empty()) return false;
  for (const auto& [pid, state] : members) {
    if (!pred(state)) return false;
  }
  return true;
}

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The first line a test's script wrote into `file`, without its line end.
inline std::string first_line_of(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The pid that a test's script writes into `file`, once it has; 0 when it never does.
inline pid_t pid_written_to(const std::string& file) {
  pid_t pid = 0;
  eventually([&] {
    pid = static_cast<pid_t>(std::atoi(first_line_of(file).c_str()));
    return pid > 0;
  });
  return pid;
}

}  // namespace qlx::testing
