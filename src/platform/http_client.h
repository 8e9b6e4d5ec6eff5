// The one HTTP client of the program: HTTPS GET requests whose bodies are handed over piece by
// piece as they arrive, and small POST requests whose answers are not read. Every download (the
// name finder's model, the OCR engine runtime, the updates) and the usage reports go through it.
// Calls block; callers run them off the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qlx::platform {

struct HttpOptions {
  // Name lookup, TCP connection and TLS handshake together.
  std::chrono::milliseconds connect_timeout{30'000};
  // The longest silence allowed once connected: no header or body byte for this long fails the
  // request.
  std::chrono::milliseconds read_timeout{60'000};
  // The longest one request may take from its start to its last byte, connecting included; none:
  // no limit on the whole transfer.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Sent as the User-Agent header when not empty; no such header otherwise.
  std::string user_agent;
  // Redirects are followed to HTTPS addresses only, at most this many per request.
  long max_redirects = 5;
  // Certificate authorities to trust instead of the system's (a PEM file); tests use their own.
  std::optional<std::filesystem::path> ca_file;
};

// Receives the body in the order it arrives. A failure stops the transfer at once and is what
// `get` answers, unchanged.
using HttpChunkSink = std::function<Status(std::string_view chunk)>;
// Told, once and before the first piece of the body, the length the server announced for it
// (Content-Length), or none when it announced none.
using HttpLengthSink = std::function<void(std::optional<std::uint64_t> length)>;
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Holds one connection cache, so the requests of one download can share a connection. Not for use
// by two threads at once; proxies come from the usual environment variables (https_proxy,
// all_proxy, no_proxy).
class HttpClient {
 public:
  static Result<HttpClient> create(HttpOptions options);

  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&& other) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // GET `url` (https only); of our own headers only the user agent is sent. Answers success once
  // the whole body has reached `on_chunk`. A status from 400 to 599 is a failure; so is `cancel`
  // becoming true, which is seen before every chunk and while the server is silent ("Cancelled").
  // Failure texts never contain the address, so they can be shown to the user as they are.
  Status get(const std::string& url, const HttpChunkSink& on_chunk,
             const std::atomic<bool>* cancel = nullptr, const HttpLengthSink& on_length = {});

  // POST `body` to `url` (https only) with `headers`. Redirects are not followed and the answer's
  // body is not read; a status from 400 to 599 is a failure, as is `cancel` becoming true.
  Status post(const std::string& url, const HttpHeaders& headers, std::string_view body,
              const std::atomic<bool>* cancel = nullptr);

  // The HTTP status of the last answer received, 0 when none arrived.
  long last_status() const { return last_status_; }

 private:
  struct Request;
  HttpClient(void* handle, HttpOptions options);
  Status perform(const Request& request);

  void* handle_ = nullptr;  // CURL*
  HttpOptions options_;
  long last_status_ = 0;
};

}  // namespace qlx::platform
