#include "updater/loopback_server.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Socket = SOCKET;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
using Socket = int;
#endif

namespace parlowick::test {

namespace {

#ifdef _WIN32
void close_socket(Socket s) { closesocket(s); }
constexpr Socket kBad = INVALID_SOCKET;
#else
void close_socket(Socket s) { ::close(s); }
constexpr Socket kBad = -1;
#endif

bool wait_readable(Socket s, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

}  // namespace

struct LoopbackServer::Impl {
  Socket listener = kBad;
#ifndef _WIN32
  SSL_CTX* tls = nullptr;
#endif
};

namespace {

// One connection, plain or TLS.
struct Conn {
  Socket fd;
#ifndef _WIN32
  SSL* ssl = nullptr;
#endif
  int read(char* buf, int n) {
#ifndef _WIN32
    if (ssl) return SSL_read(ssl, buf, n);
#endif
    return static_cast<int>(recv(fd, buf, n, 0));
  }
  bool write_all(const char* data, std::size_t n) {
    while (n > 0) {
      int w;
#ifndef _WIN32
      if (ssl)
        w = SSL_write(ssl, data, static_cast<int>(n));
      else
        w = static_cast<int>(send(fd, data, n, MSG_NOSIGNAL));
#else
      w = send(fd, data, static_cast<int>(n), 0);
#endif
      if (w <= 0) return false;
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
};

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

std::optional<TestPki> make_test_pki(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  TestPki pki{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  {
    std::ofstream ext(folder / "server.ext");
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  }
  std::string d(1, '\'');
  d += folder.string();
  d += '\'';
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string cmds[] = {
      "openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
          "/ca.pem -days 2 -subj '/CN=Parlowick Test CA'" +
          " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
      "openssl req" + ec + " -keyout " + d + "/server.key -out " + d + "/server.csr -subj /CN=localhost",
      "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -out " +
          d + "/server.pem -days 2 -extfile " + d + "/server.ext",
  };
  for (const auto& c : cmds)
    if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
  return pki;
}

LoopbackServer::LoopbackServer(const TestPki* pki) : impl_(std::make_unique<Impl>()) {
#ifdef _WIN32
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  if (pki) throw std::runtime_error("TLS is not available in this build of the test server");
#else
  std::signal(SIGPIPE, SIG_IGN);
  if (pki) {
    impl_->tls = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(impl_->tls, pki->cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->tls, pki->key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("the test certificate could not be loaded");
    }
  }
#endif
  Socket s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 64) != 0) {
    throw std::runtime_error("the test server could not listen");
  }
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  impl_->listener = s;
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  acceptor_.join();
  for (auto& t : connections_) t.join();
  close_socket(impl_->listener);
#ifndef _WIN32
  if (impl_->tls) SSL_CTX_free(impl_->tls);
#endif
}

std::string LoopbackServer::origin(const std::string& host) const {
#ifndef _WIN32
  const char* scheme = impl_->tls ? "https" : "http";
#else
  const char* scheme = "http";
#endif
  return std::string(scheme) + "://" + host + ":" + std::to_string(port_);
}

void LoopbackServer::route(const std::string& target, Route r) {
  std::lock_guard lock(mutex_);
  routes_[target] = std::move(r);
}

std::vector<SeenRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::uint64_t LoopbackServer::bytes_sent(const std::string& target) const {
  std::lock_guard lock(mutex_);
  auto it = sent_.find(target);
  return it == sent_.end() ? 0 : it->second;
}

void LoopbackServer::accept_loop() {
  while (!stop_) {
    if (!wait_readable(impl_->listener, 20)) continue;
    Socket c = accept(impl_->listener, nullptr, nullptr);
    if (c == kBad) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, c] { serve(static_cast<std::intptr_t>(c)); });
  }
}

bool LoopbackServer::pause(int ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stop_) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
  return false;
}

void LoopbackServer::serve(std::intptr_t raw) {
  Conn conn{static_cast<Socket>(raw)};
  auto finish = [&] {
#ifndef _WIN32
    if (conn.ssl) {
      SSL_shutdown(conn.ssl);
      SSL_free(conn.ssl);
    }
#endif
    close_socket(conn.fd);
  };
#ifndef _WIN32
  if (impl_->tls) {
    conn.ssl = SSL_new(impl_->tls);
    SSL_set_fd(conn.ssl, conn.fd);
    if (SSL_accept(conn.ssl) != 1) {
      finish();
      return;
    }
  }
#endif
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!wait_readable(conn.fd, 50)) {
#ifndef _WIN32
      if (conn.ssl && SSL_pending(conn.ssl) > 0) {
      } else
#endif
      {
        if (stop_) {
          finish();
          return;
        }
        continue;
      }
    }
    int n = conn.read(buf, sizeof buf);
    if (n <= 0) {
      finish();
      return;
    }
    head.append(buf, static_cast<std::size_t>(n));
  }
  SeenRequest req;
  auto sp1 = head.find(' ');
  auto sp2 = head.find(' ', sp1 + 1);
  req.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  auto ua = head.find("\r\nUser-Agent: ");
  if (ua != std::string::npos) {
    auto start = ua + 14;
    req.user_agent = head.substr(start, head.find("\r\n", start) - start);
  }
  Route r;
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(req);
    auto it = routes_.find(req.target);
    if (it != routes_.end())
      r = it->second;
    else
      r = Route{404, {}, "not here"};
  }
  // Hold the line open until the client gives up or the server stops.
  auto hold = [&] {
    while (!stop_) {
      if (wait_readable(conn.fd, 20)) {
        int n = conn.read(buf, sizeof buf);
        if (n <= 0) break;
      }
    }
  };
  if (r.silent) {
    hold();
    finish();
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\nConnection: close\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  bool chunked = r.chunked || r.endless;
  const std::uint64_t length = r.generated > 0 ? r.generated : r.body.size();
  out += chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(length) + "\r\n";
  out += "\r\n";
  // Held back to go out in the same write as the first piece of the body.
  std::string head_first;
  bool head_sent = true;
  if (r.body_starts_with_head && r.head_pause_ms == 0) {
    head_first = std::move(out);
  } else if (r.head_pause_ms > 0) {
    for (std::size_t at = 0; head_sent && at < out.size(); ++at)
      head_sent = conn.write_all(out.data() + at, 1) && pause(r.head_pause_ms);
  } else {
    head_sent = conn.write_all(out.data(), out.size());
  }
  if (!head_sent) {
    finish();
    return;
  }
  auto count = [&](std::size_t n) {
    std::lock_guard lock(mutex_);
    sent_[req.target] += n;
  };
  auto send_piece = [&](std::string_view piece) {
    std::string framed = std::exchange(head_first, {});
    if (chunked) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      framed += size + std::string(piece) + "\r\n";
    } else {
      framed += piece;
    }
    bool ok = conn.write_all(framed.data(), framed.size());
    if (ok) count(piece.size());
    if (ok && r.pause_ms > 0) ok = pause(r.pause_ms);
    return ok;
  };
  bool ok = true;
  if (r.generated > 0) {
    const std::string_view block = r.generator_block;
    for (std::uint64_t at = 0; ok && at < r.generated;) {
      std::size_t offset = static_cast<std::size_t>(at % block.size());
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size() - offset, r.generated - at));
      ok = send_piece(block.substr(offset, n));
      at += n;
    }
    if (ok && chunked) ok = conn.write_all("0\r\n\r\n", 5);
  } else if (r.endless) {
    std::string piece(r.piece, 'x');
    while (ok && !stop_) ok = send_piece(piece);
  } else {
    std::size_t limit = r.stall_after ? std::min(*r.stall_after, r.body.size()) : r.body.size();
    for (std::size_t at = 0; ok && at < limit; at += r.piece)
      ok = send_piece(std::string_view(r.body).substr(at, std::min(r.piece, limit - at)));
    if (ok && !head_first.empty()) ok = conn.write_all(head_first.data(), head_first.size());  // no body sent
    if (ok && r.stall_after) {
      hold();
      ok = false;
    }
    if (ok && chunked) ok = conn.write_all("0\r\n\r\n", 5);
  }
  finish();
}

}  // namespace parlowick::test
