// The real file system with faults on request: the n-th call (of one operation, or of any) fails
// with a chosen error and does nothing, or every call after the n-th fails and does nothing, which
// leaves the disk as a crash at that moment would.
#pragma once

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/system.h"

namespace qlx::testing {

class FaultyFileSystem final : public platform::FileSystem {
 public:
  enum class Op {
    stat,
    lstat,
    rename,
    hard_link,
    copy_file,
    remove_file,
    remove_tree,
    remove_empty_folder,
    create_folders,
    write_file,
    sync_file,
    sync_folder,
  };

  // The `n`-th call (counted from 1) of `op`, or of any operation, fails with `error_number`.
  void fail_call(std::size_t n, int error_number, std::optional<Op> op = std::nullopt) {
    fail_at_ = n;
    fail_error_ = error_number;
    fail_op_ = op;
  }
  // Every call after the `n`-th fails with EIO and does nothing.
  void stop_after(std::size_t n) { stop_after_ = n; }

  std::size_t calls() const { return calls_; }
  // One line per call, "rename <from> <to>", for telling which call a case stopped at.
  const std::vector<std::string>& log() const { return log_; }

  Result<platform::FileInfo> stat(const std::filesystem::path& p) override {
    return run(Op::stat, "stat " + p.string(), [&] { return real_.stat(p); });
  }
  Result<platform::FileInfo> lstat(const std::filesystem::path& p) override {
    return run(Op::lstat, "lstat " + p.string(), [&] { return real_.lstat(p); });
  }
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return run(Op::rename, "rename " + from.string() + " " + to.string(),
               [&] { return real_.rename(from, to); });
  }
  Status hard_link(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return run(Op::hard_link, "link " + from.string() + " " + to.string(),
               [&] { return real_.hard_link(from, to); });
  }
  Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return run(Op::copy_file, "copy " + from.string() + " " + to.string(),
               [&] { return real_.copy_file(from, to); });
  }
  Status remove_file(const std::filesystem::path& p) override {
    return run(Op::remove_file, "unlink " + p.string(), [&] { return real_.remove_file(p); });
  }
  Status remove_tree(const std::filesystem::path& p) override {
    return run(Op::remove_tree, "remove " + p.string(), [&] { return real_.remove_tree(p); });
  }
  Status remove_empty_folder(const std::filesystem::path& p) override {
    return run(Op::remove_empty_folder, "rmdir " + p.string(),
               [&] { return real_.remove_empty_folder(p); });
  }
  Status create_folders(const std::filesystem::path& p) override {
    return run(Op::create_folders, "mkdir " + p.string(), [&] { return real_.create_folders(p); });
  }
  Status write_file(const std::filesystem::path& p, std::string_view bytes) override {
    return run(
        Op::write_file, "write " + p.string(), [&] { return real_.write_file(p, bytes); },
        "Cannot write " + p.string() + ": ");
  }
  Status sync_file(const std::filesystem::path& p) override {
    return run(Op::sync_file, "fsync " + p.string(), [&] { return real_.sync_file(p); });
  }
  Status sync_folder(const std::filesystem::path& p) override {
    return run(Op::sync_folder, "fsync " + p.string(), [&] { return real_.sync_folder(p); });
  }

 private:
  template <class Call>
  auto run(Op op, std::string what, Call&& call, const std::string& prefix = {})
      -> decltype(call()) {
    ++calls_;
    const std::size_t of_op = ++op_calls_[static_cast<std::size_t>(op)];
    log_.push_back(std::move(what));
    if (stop_after_ && calls_ > *stop_after_) {
      return fail(prefix + platform::system_error_text(EIO));
    }
    const std::size_t nth = fail_op_ ? (*fail_op_ == op ? of_op : 0) : calls_;
    if (fail_at_ && nth == *fail_at_)
      return fail(prefix + platform::system_error_text(fail_error_));
    return call();
  }

  platform::FileSystem& real_ = platform::real_file_system();
  std::size_t calls_ = 0;
  std::size_t op_calls_[12] = {};
  std::optional<std::size_t> fail_at_;
  int fail_error_ = EIO;
  std::optional<Op> fail_op_;
  std::optional<std::size_t> stop_after_;
  std::vector<std::string> log_;
};

}  // namespace qlx::testing
