#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace qlx::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCancelled = "Cancelled";

bool global_init_ok() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  return std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

// The value of a "Content-Length: n" header line, or none for any other line or a value that is
// not a plain decimal number.
std::optional<std::uint64_t> content_length_of(std::string_view line) {
  constexpr std::string_view name = "content-length:";
  if (!starts_with_nocase(line, name)) return std::nullopt;
  line.remove_prefix(name.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
    line.remove_suffix(1);
  }
  if (line.empty() || line.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : line) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// What one request is doing, shared with libcurl's callbacks.
struct Transfer {
  const HttpChunkSink* sink = nullptr;  // none: the body is thrown away
  const HttpLengthSink* on_length = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  CURL* curl = nullptr;
  std::chrono::milliseconds read_timeout{};
  bool request_sent = false;
  Clock::time_point last_activity = Clock::now();
  std::optional<std::uint64_t> announced;  // Content-Length of the answer being received
  bool length_told = false;
  std::optional<Error> stopped;  // why a callback stopped the transfer

  bool cancelled() const { return cancel != nullptr && cancel->load(); }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = Clock::now();
  if (t->cancelled()) {
    t->stopped = fail(std::string(kCancelled));
    return 0;
  }
  if (t->sink == nullptr) return n;
  if (!t->length_told) {
    t->length_told = true;
    if (t->on_length != nullptr && *t->on_length) (*t->on_length)(t->announced);
  }
  if (auto status = (*t->sink)(std::string_view(data, n)); !status) {
    t->stopped = status.take_error();
    return 0;
  }
  return n;
}

// Called once a connection is made or reused, right before each request (redirects included).
int on_request(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->request_sent = true;
  t->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = Clock::now();
  const std::string_view line(data, n);
  // Every answer (a redirect's too) starts with its status line and announces its own length.
  if (starts_with_nocase(line, "http/")) t->announced.reset();
  if (auto length = content_length_of(line)) t->announced = length;
  // The blank line that ends a redirect's headers: the next hop connects anew, under the
  // connection time-out until its request is out.
  if (line == "\r\n") {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) t->request_sent = false;
  }
  return n;
}

// libcurl calls this often (at least about once a second) while a transfer runs, even when no
// data moves: the place to notice a cancel or a server that went silent.
int on_progress(void* user, curl_off_t body_total, curl_off_t body_now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Once the whole body is in, a late cancel no longer stops anything: the caller has it all.
  const bool body_complete = body_total > 0 && body_now >= body_total;
  if (t->cancelled() && !body_complete) {
    t->stopped = fail(std::string(kCancelled));
    return 1;
  }
  // The connection phase has its own time-out; silence counts only once a request is out.
  const auto now = Clock::now();
  if (!t->request_sent) {
    t->last_activity = now;
    return 0;
  }
  if (now - t->last_activity > t->read_timeout) {
    t->stopped = fail("The server stopped sending data");
    return 1;
  }
  return 0;
}

// Texts of our own for the failures people meet; none names the address.
std::string transfer_error_text(CURLcode code, long status) {
  switch (code) {
    case CURLE_HTTP_RETURNED_ERROR:
      return "The server answered with HTTP status " + std::to_string(status);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "The server sent the request on to an address that is not HTTPS";
    case CURLE_TOO_MANY_REDIRECTS:
      return "The server redirected the request too many times";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "The server's name could not be found";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "The proxy's name could not be found";
    case CURLE_COULDNT_CONNECT:
      return "Could not connect to the server";
    case CURLE_OPERATION_TIMEDOUT:
      return "The server did not answer in time";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
      return "The server's identity could not be verified";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return "The connection closed before the whole file arrived";
    default:
      return curl_easy_strerror(code);
  }
}

}  // namespace

Result<HttpClient> HttpClient::create(HttpOptions options) {
  if (!global_init_ok()) return fail("The network library could not be started");
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return fail("The network library could not be started");
  return HttpClient(curl, std::move(options));
}

HttpClient::HttpClient(void* handle, HttpOptions options)
    : handle_(handle), options_(std::move(options)) {}

HttpClient::HttpClient(HttpClient&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), options_(std::move(other.options_)) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
    options_ = std::move(other.options_);
  }
  return *this;
}

HttpClient::~HttpClient() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

struct HttpClient::Request {
  const std::string& url;
  const HttpChunkSink* on_chunk = nullptr;  // none for a POST
  const HttpLengthSink* on_length = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  const HttpHeaders* headers = nullptr;
  std::optional<std::string_view> post_body;
};

Status HttpClient::get(const std::string& url, const HttpChunkSink& on_chunk,
                       const std::atomic<bool>* cancel, const HttpLengthSink& on_length) {
  return perform(Request{url, &on_chunk, &on_length, cancel, nullptr, std::nullopt});
}

Status HttpClient::post(const std::string& url, const HttpHeaders& headers, std::string_view body,
                        const std::atomic<bool>* cancel) {
  return perform(Request{url, nullptr, nullptr, cancel, &headers, body});
}

Status HttpClient::perform(const Request& request) {
  last_status_ = 0;
  if (!is_https(request.url)) return fail("Only HTTPS addresses can be used");
  auto* curl = static_cast<CURL*>(handle_);
  curl_easy_reset(curl);  // keeps the connection cache

  Transfer t;
  t.sink = request.on_chunk;
  t.on_length = request.on_length;
  t.cancel = request.cancel;
  t.curl = curl;
  t.read_timeout = options_.read_timeout;

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(nullptr,
                                                                          curl_slist_free_all);
  if (request.headers != nullptr) {
    for (const auto& [name, value] : *request.headers) {
      const std::string line = name + ": " + value;
      curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
      if (grown == nullptr) return fail("The network library could not be set up for the request");
      (void)header_list.release();
      header_list.reset(grown);
    }
  }
  const bool posting = request.post_body.has_value();
  const long total_ms = options_.total_timeout
                            ? static_cast<long>(std::max<std::int64_t>(
                                  1, static_cast<std::int64_t>(options_.total_timeout->count())))
                            : 0L;

  // Ordinary environment proxies stay in effect: no CURLOPT_PROXY is set.
  const bool set_ok =
      curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
      (posting
           ? curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                  static_cast<curl_off_t>(request.post_body->size())) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.post_body->data()) == CURLE_OK
           : curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK) &&
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
      // A redirected POST would be sent on as a GET; a report is simply not followed.
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, posting ? 0L : 1L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options_.max_redirects) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(options_.connect_timeout.count())) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, total_ms) == CURLE_OK &&
      (options_.user_agent.empty() ||
       curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str()) == CURLE_OK) &&
      (header_list == nullptr ||
       curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get()) == CURLE_OK) &&
      // Threads of our own run transfers; libcurl must not use signals for its time-outs.
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_request) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
      (!options_.ca_file ||
       curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file->c_str()) == CURLE_OK);
  if (!set_ok) return fail("The network library could not be set up for the request");

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &last_status_);
  // The header list must outlive the transfer, and the handle must not keep pointing at it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (t.stopped) return *t.stopped;
  if (code == CURLE_OK) return {};
  return fail(transfer_error_text(code, last_status_));
}

}  // namespace qlx::platform
