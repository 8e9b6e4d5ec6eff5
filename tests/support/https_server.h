// An HTTPS server on 127.0.0.1 for download tests. It makes its own certificate authority when it
// starts (written as a PEM file that the client under test is told to trust), listens on an
// ephemeral port, and serves answers the test chooses per path: a whole file, one cut short, one
// sent slowly in pieces, one without a Content-Length, an error status, a redirect, a late one.
// It records every request it reads (method, path, headers, body). It stops by itself at its
// deadline, so a test that hangs fails instead of blocking the run.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qlx::test {

// Deterministic content of `n` bytes; different seeds give different bytes.
inline std::string pattern_bytes(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1u;
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

class HttpsServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    // The Content-Length sent; the body's size when unset. Larger than the body: the connection
    // closes once the body is out, as a broken transfer does.
    std::optional<std::uint64_t> content_length;
    std::string location;
    // The body goes out in pieces of this many bytes (all at once when 0), with a pause before
    // every piece after the first.
    std::size_t piece = 0;
    std::chrono::milliseconds pause{0};
    // No Content-Length at all: the body ends when the connection closes.
    bool no_length = false;
    // A wait before anything of the answer is sent.
    std::chrono::milliseconds delay{0};

    static Response full(std::string body) {
      Response r;
      r.body = std::move(body);
      return r;
    }
    static Response cut_short(std::string body, std::uint64_t declared) {
      Response r = full(std::move(body));
      r.content_length = declared;
      return r;
    }
    static Response slow(std::string body, std::size_t piece, std::chrono::milliseconds pause) {
      Response r = full(std::move(body));
      r.piece = piece;
      r.pause = pause;
      return r;
    }
    static Response without_length(std::string body, std::size_t piece = 0) {
      Response r = full(std::move(body));
      r.no_length = true;
      r.piece = piece;
      return r;
    }
    static Response late(std::chrono::milliseconds delay, int status = 200) {
      Response r = full("late");
      r.status = status;
      r.delay = delay;
      return r;
    }
    static Response failing(int status) {
      Response r = full("failure page");
      r.status = status;
      return r;
    }
    static Response redirect(std::string location, int status = 302) {
      Response r = full("moved");
      r.status = status;
      r.location = std::move(location);
      return r;
    }
  };

  // `folder` receives the authority's certificate (ca.pem).
  explicit HttpsServer(const std::filesystem::path& folder,
                       std::chrono::seconds lifetime = std::chrono::seconds(120))
      : deadline_(std::chrono::steady_clock::now() + lifetime) {
    // A client that hangs up mid-body must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // Test traffic stays on loopback even where a proxy is configured.
    setenv("no_proxy", "127.0.0.1", 1);
    make_certificates(folder);
    listen_on_loopback();
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  ~HttpsServer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : connections_) t.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    SSL_CTX_free(ctx_);
  }

  void serve(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
  }

  // Answers the next request for `path` with `response`, once, before the standing answer that
  // `serve` gave (several are used in the order given).
  void serve_next(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    next_[path].push_back(std::move(response));
  }

  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // One request as read: the method, the path without its query, the headers with their names
  // in lower case, and the body (read by its Content-Length).
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;
  };

  std::vector<Request> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

  int requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test HTTPS server: ") + what);
  }

  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
  };
  using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
  using Cert = std::unique_ptr<X509, CertFree>;

  static void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "certificate extension");
    X509_EXTENSION_free(ext);
  }

  static Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                        long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (issuer == nullptr) {
      add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
      add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
      add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
      add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
      add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
      add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
      add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
    return cert;
  }

  void make_certificates(const std::filesystem::path& folder) {
    Key ca_key(EVP_EC_gen("P-256"));
    Key server_key(EVP_EC_gen("P-256"));
    check(ca_key && server_key, "key generation");
    Cert ca = make_cert(ca_key.get(), "Download test authority", nullptr, ca_key.get(), 1);
    Cert server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);

    ca_file_ = folder / "ca.pem";
    BIO* out = BIO_new_file(ca_file_.c_str(), "w");
    check(out != nullptr, "writing ca.pem");
    const bool written = PEM_write_bio_X509(out, ca.get()) == 1;
    BIO_free(out);
    check(written, "writing ca.pem");

    ctx_ = SSL_CTX_new(TLS_server_method());
    check(ctx_ != nullptr, "TLS context");
    check(SSL_CTX_use_certificate(ctx_, server.get()) == 1 &&
              SSL_CTX_use_PrivateKey(ctx_, server_key.get()) == 1,
          "server certificate");
  }

  void listen_on_loopback() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(listen_fd_ >= 0, "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    check(bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
    check(listen(listen_fd_, 16) == 0, "listen");
    socklen_t len = sizeof addr;
    check(getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0, "port");
    port_ = ntohs(addr.sin_port);
  }

  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stop_ || Clock::now() >= deadline_;
  }

  // Waits for `d` unless the server stops first; false when it stopped.
  bool pause_for(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    const auto until = std::min(Clock::now() + d, deadline_);
    wake_.wait_until(lock, until, [this] { return stop_; });
    return !stop_ && Clock::now() < deadline_;
  }

  void accept_loop() {
    while (!stopping()) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_.emplace_back([this, fd] {
        handle(fd);
        close(fd);
      });
    }
  }

  // Every socket wait is short, so a stop or the deadline ends a connection promptly.
  static void set_short_waits(int fd) {
    timeval tv{0, 100'000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }

  bool retry(SSL* ssl, int r) const {
    const int e = SSL_get_error(ssl, r);
    return (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && !stopping();
  }

  bool write_all(SSL* ssl, std::string_view data) {
    while (!data.empty()) {
      const int r = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      if (r > 0) {
        data.remove_prefix(static_cast<std::size_t>(r));
      } else if (!retry(ssl, r)) {
        return false;
      }
    }
    return true;
  }

  std::optional<Request> read_request(SSL* ssl) {
    std::string data;
    char buf[4096];
    auto more = [&]() {
      if (data.size() > 8 * 1024 * 1024) return false;
      const int r = SSL_read(ssl, buf, sizeof buf);
      if (r > 0) {
        data.append(buf, static_cast<std::size_t>(r));
        return true;
      }
      return retry(ssl, r);
    };
    while (data.find("\r\n\r\n") == std::string::npos) {
      if (!more()) return std::nullopt;
    }
    const std::size_t head_end = data.find("\r\n\r\n");
    const std::string head = data.substr(0, head_end);
    Request request;
    const auto first = head.find(' ');
    const auto second = head.find(' ', first + 1);
    const auto line_end = head.find("\r\n");
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    request.method = head.substr(0, first);
    request.path = head.substr(first + 1, second - first - 1);
    if (auto q = request.path.find('?'); q != std::string::npos) request.path.resize(q);
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      std::size_t next = head.find("\r\n", at);
      if (next == std::string::npos) next = head.size();
      const std::string line = head.substr(at, next - at);
      if (const auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers[name] = value;
      }
      at = next + 2;
    }
    std::size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
      length = std::stoul(it->second);
    }
    const std::size_t body_start = head_end + 4;
    while (data.size() < body_start + length) {
      if (!more()) return std::nullopt;
    }
    request.body = data.substr(body_start, length);
    return request;
  }

  static const char* reason(int status) {
    switch (status) {
      case 200:
        return "OK";
      case 301:
        return "Moved Permanently";
      case 302:
        return "Found";
      case 404:
        return "Not Found";
      case 500:
        return "Internal Server Error";
      default:
        return "Status";
    }
  }

  void handle(int fd) {
    set_short_waits(fd);
    SSL* ssl = SSL_new(ctx_);
    if (ssl == nullptr) return;
    SSL_set_fd(ssl, fd);
    int r;
    while ((r = SSL_accept(ssl)) != 1) {
      if (!retry(ssl, r)) {
        SSL_free(ssl);
        return;
      }
    }
    // Connections stay open for further requests, as real servers keep them.
    while (auto request = read_request(ssl)) {
      if (!respond(ssl, *request)) break;
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }

  // False when the connection must close: after a body cut short, or when sending failed.
  bool respond(SSL* ssl, const Request& request) {
    Response response = Response::failing(404);
    {
      std::lock_guard lock(mutex_);
      ++counts_[request.path];
      received_.push_back(request);
      if (auto once = next_.find(request.path); once != next_.end() && !once->second.empty()) {
        response = std::move(once->second.front());
        once->second.erase(once->second.begin());
      } else if (auto it = routes_.find(request.path); it != routes_.end()) {
        response = it->second;
      }
    }
    if (response.delay.count() > 0 && !pause_for(response.delay)) return false;
    std::string head =
        "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    if (!response.no_length) {
      head += "Content-Length: " +
              std::to_string(response.content_length.value_or(response.body.size())) + "\r\n";
    }
    head += "Content-Type: application/octet-stream\r\n";
    const bool cut = response.no_length ||
                     (response.content_length && *response.content_length != response.body.size());
    if (cut) head += "Connection: close\r\n";
    if (!response.location.empty()) head += "Location: " + response.location + "\r\n";
    head += "\r\n";
    if (!write_all(ssl, head)) return false;
    std::string_view body = response.body;
    const std::size_t piece = response.piece == 0 ? body.size() : response.piece;
    bool first = true;
    while (!body.empty()) {
      if (!first && response.pause.count() > 0 && !pause_for(response.pause)) return false;
      first = false;
      const std::size_t n = std::min(piece, body.size());
      if (!write_all(ssl, body.substr(0, n))) return false;
      body.remove_prefix(n);
    }
    return !cut;
  }

  const Clock::time_point deadline_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::map<std::string, Response> routes_;
  std::map<std::string, std::vector<Response>> next_;
  std::map<std::string, int> counts_;
  std::vector<Request> received_;
  std::filesystem::path ca_file_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched only by the acceptor, then the destructor
};

}  // namespace qlx::test
