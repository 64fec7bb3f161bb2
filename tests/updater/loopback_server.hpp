#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the update tests: scripted responses per path,
// chunked or not, stalls and endless streams; HTTPS with a test certificate authority on Linux.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace parlowick::test {

struct Route {
  Route(int status_code = 200, std::vector<std::pair<std::string, std::string>> header_list = {},
        std::string body_bytes = {}, bool chunked_body = false, std::size_t piece_size = 16 * 1024, int pause = 0,
        std::optional<std::size_t> stall = std::nullopt, bool endless_body = false)
      : status(status_code),
        headers(std::move(header_list)),
        body(std::move(body_bytes)),
        chunked(chunked_body),
        piece(piece_size),
        pause_ms(pause),
        stall_after(stall),
        endless(endless_body) {}

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;
  std::size_t piece = 16 * 1024;           // bytes per write (and per chunk when chunked)
  int pause_ms = 0;                        // between pieces
  std::optional<std::size_t> stall_after;  // send this much of the body, then hold the line
  bool endless = false;                    // a chunked body that never ends: written until the peer goes
  bool silent = false;                     // read the request, then answer nothing and hold the line
  int head_pause_ms = 0;                   // send the head a byte at a time, this long between bytes
  bool body_starts_with_head = false;      // the first piece goes out in the head's write
  // When set, the body is this many bytes of `generator_block` repeated, made while sending so
  // that the server holds no large body in memory.
  std::uint64_t generated = 0;
  std::string generator_block;
};

struct SeenRequest {
  std::string target;
  std::string user_agent;
};

// Certificates made for one test run: a CA and a server certificate for localhost and 127.0.0.1.
struct TestPki {
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};
// Creates them with the openssl command in `folder`; empty when that fails.
std::optional<TestPki> make_test_pki(const std::filesystem::path& folder);

class LoopbackServer {
 public:
  // With `pki`, the server speaks TLS (Linux builds only).
  explicit LoopbackServer(const TestPki* pki = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http(s)://host:port" for this server.
  std::string origin(const std::string& host = "127.0.0.1") const;
  void route(const std::string& target, Route r);
  std::vector<SeenRequest> requests() const;
  // Body bytes written for a target (all requests together), the last piece included.
  std::uint64_t bytes_sent(const std::string& target) const;

 private:
  struct Impl;
  void serve(std::intptr_t fd);
  void accept_loop();
  // Sleeps `ms` in short steps; false when the server is stopping.
  bool pause(int ms) const;

  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, std::uint64_t> sent_;
  std::vector<SeenRequest> seen_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace parlowick::test
