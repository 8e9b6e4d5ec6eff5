// One anonymous usage fact: that the app started, how a finished job went, or which kind of
// failure a file had. Every field is a one-byte enumeration, so that queuing an event under an
// engine's lock costs next to nothing; the names are what the usage batch sends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "model/job.h"

namespace qlx {

enum class UsageRedaction : std::uint8_t { on, off };
enum class UsageOutcome : std::uint8_t { ok, skipped, error, cancelled };
enum class UsageFiles : std::uint8_t { one, two_to_five, six_to_twenty, more };
enum class UsageDuration : std::uint8_t { under_10s, to_1m, to_10m, longer };
enum class UsageTool : std::uint8_t { merge, split, compress, extract, ocr };
enum class UsagePages : std::uint8_t { to_10, to_100, to_1000, more, unknown };

inline constexpr std::array<std::string_view, 2> kUsageRedactionNames = {"on", "off"};
inline constexpr std::array<std::string_view, 4> kUsageOutcomeNames = {"ok", "skipped", "error",
                                                                       "cancelled"};
inline constexpr std::array<std::string_view, 4> kUsageFilesNames = {"1", "2-5", "6-20", "21+"};
inline constexpr std::array<std::string_view, 4> kUsageDurationNames = {"<10s", "10s-1m", "1m-10m",
                                                                        "10m+"};
inline constexpr std::array<std::string_view, 5> kUsageToolNames = {"merge", "split", "compress",
                                                                    "extract", "ocr"};
// `unknown` has no name: the batch leaves the key out.
inline constexpr std::array<std::string_view, 4> kUsagePagesNames = {"1-10", "11-100", "101-1000",
                                                                     "1001+"};

template <class E, std::size_t N>
constexpr std::string_view usage_name(const std::array<std::string_view, N>& names, E value) {
  return names[static_cast<std::size_t>(value)];
}

struct ToolRunEvent {
  UsageRedaction redaction = UsageRedaction::off;
  UsageOutcome outcome = UsageOutcome::ok;
  UsageFiles files = UsageFiles::one;
  UsageDuration duration = UsageDuration::under_10s;
  UsageTool tool = UsageTool::merge;
  UsagePages pages = UsagePages::unknown;
  bool operator==(const ToolRunEvent&) const = default;
};

struct AppStartedEvent {
  bool operator==(const AppStartedEvent&) const = default;
};

struct FileFailedEvent {
  UsageTool tool = UsageTool::merge;
  ErrorKind kind = ErrorKind::other;
  bool operator==(const FileFailedEvent&) const = default;
};

// The kinds in their order: tool_run, app_started, file_failed.
using UsageEvent = std::variant<ToolRunEvent, AppStartedEvent, FileFailedEvent>;
inline constexpr std::array<std::string_view, 3> kUsageEventNames = {"tool_run", "app_started",
                                                                     "file_failed"};

// Six one-byte fields and the kind.
static_assert(sizeof(UsageEvent) == 7);
static_assert(std::is_trivially_copyable_v<UsageEvent>);

}  // namespace qlx
