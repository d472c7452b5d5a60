#include "tests/net/loopback_peer.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
typedef int socklen_t;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <utility>

namespace {

// Upper bound on the bytes each send or receive call asks for, and the size of the stack buffer
// the receive loops use.
constexpr size_t kPieceSize = 4096;
// A peer that takes no byte for this long has stopped reading.
constexpr int kSendTimeoutMs = 10000;

// Runs the platform start-up before the open, so a listener made first in a process finds the
// socket layer ready.
platform_socket_handle open_stream() {
  platform_socket_startup();
  return platform_socket_open();
}

// True only when the wait reports a ready socket and the signalled set includes |condition|. A
// time-out, a failed wait or only some other condition (such as an exception alone) gives false.
bool wait_for(platform_socket_handle handle, int condition, int timeout_ms) {
  int signalled = 0;
  return platform_socket_wait(handle, condition, timeout_ms, &signalled) > 0 &&
         (signalled & condition) != 0;
}

}  // namespace

platform_sockaddr_in loopback_address() {
  platform_sockaddr_in address;
  // Zeroing leaves the port at 0, so a bind to this record lets the system pick a free port;
  // callers that connect set the port themselves.
  std::memset(&address, 0, sizeof(address));
  address.family = PLATFORM_AF_INET;
  address.address = platform_inet_addr("127.0.0.1");
  return address;
}

loopback_connection::~loopback_connection() { close(); }

// Leaves |other| holding the invalid handle, so its destructor closes nothing.
loopback_connection::loopback_connection(loopback_connection &&other) noexcept
    : handle_(std::exchange(other.handle_, PLATFORM_INVALID_SOCKET)) {}

loopback_connection &loopback_connection::operator=(loopback_connection &&other) noexcept {
  // Without this check, close() would shut the very handle that is then taken back from itself.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, PLATFORM_INVALID_SOCKET);
  }
  return *this;
}

// Returns false on a wait time-out or a send of 0 or less; bytes already sent stay sent. An empty
// string returns true at once.
bool loopback_connection::send_all(const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // One piece at a time, once the socket takes more: a send of megabytes
    // that blocks while the client resets the connection never returned
    // under Wine.
    if (!wait_for(handle_, PLATFORM_SOCKET_WRITABLE, kSendTimeoutMs)) {
      return false;
    }
    size_t left = bytes.size() - done;
    // For 10000 bytes the pieces are 4096, 4096 and 1808, or more of them when a send takes only
    // part of its piece.
    int n = platform_socket_send(handle_, bytes.data() + done, static_cast<int>(left < kPieceSize ? left : kPieceSize));
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Returns fewer than |count| bytes when a wait times out, the peer closes or recv fails.
// |timeout_ms| applies to each wait, not to the whole call, and no byte past |count| is ever
// requested.
std::string loopback_connection::receive_exactly(size_t count, int timeout_ms) {
  std::string received;
  char piece[kPieceSize];
  while (received.size() < count && wait_for(handle_, PLATFORM_SOCKET_READABLE, timeout_ms)) {
    size_t wanted = count - received.size();
    int n = platform_socket_recv(handle_, piece,
                                 static_cast<int>(wanted < sizeof(piece) ? wanted : sizeof(piece)));
    if (n <= 0) {
      break;
    }
    received.append(piece, static_cast<size_t>(n));
  }
  return received;
}

std::string loopback_connection::receive_until_closed(int timeout_ms) {
  std::string received;
  char piece[kPieceSize];
  // Ends on the first wait that sees no data within |timeout_ms|, or on a recv of 0 or less;
  // either way the bytes read so far are returned.
  while (wait_for(handle_, PLATFORM_SOCKET_READABLE, timeout_ms)) {
    int n = platform_socket_recv(handle_, piece, sizeof(piece));
    if (n <= 0) {
      break;
    }
    received.append(piece, static_cast<size_t>(n));
  }
  return received;
}

void loopback_connection::close() {
  if (is_open()) {
    platform_socket_close(handle_);
    handle_ = PLATFORM_INVALID_SOCKET;
  }
}

void loopback_connection::reset() {
  if (!is_open()) {
    return;
  }
  // Linger on with zero seconds makes the close below discard unsent data and end the connection
  // with a reset.
  linger value;
  value.l_onoff = 1;
  value.l_linger = 0;
  // The cast yields whatever type the system's socket() returns on each platform, as setsockopt
  // needs.
  auto native_socket = static_cast<decltype(::socket(0, 0, 0))>(handle_);
  setsockopt(native_socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&value), sizeof(value));
  close();
}

// On any failure the listener is left not listening with port 0, and the socket opened here is
// closed.
loopback_listener::loopback_listener(int backlog, int receive_buffer_len) {
  platform_socket_handle handle = open_stream();
  if (handle == PLATFORM_INVALID_SOCKET) {
    return;
  }
  platform_sockaddr_in address = loopback_address();
  sockaddr_in native_address;
  // Assumes the platform record has the same layout as the system's sockaddr_in.
  std::memcpy(&native_address, &address, sizeof(native_address));
  socklen_t length = sizeof(native_address);
  auto native_socket = static_cast<decltype(::socket(0, 0, 0))>(handle);
  // Set before listen, so that the connections inherit it.
  if (receive_buffer_len > 0) {
    setsockopt(native_socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&receive_buffer_len),
               sizeof(receive_buffer_len));
  }
  if (bind(native_socket, reinterpret_cast<sockaddr *>(&native_address), length) != 0 ||
      listen(native_socket, backlog) != 0 ||
      getsockname(native_socket, reinterpret_cast<sockaddr *>(&native_address), &length) != 0) {
    platform_socket_close(handle);
    return;
  }
  handle_ = handle;
  port_ = ntohs(native_address.sin_port);
}

loopback_listener::~loopback_listener() {
  // Clients kept by fill_backlog are closed here, before the listening socket.
  for (platform_socket_handle client : waiting_clients_) {
    platform_socket_close(client);
  }
  if (is_listening()) {
    platform_socket_close(handle_);
  }
}

loopback_connection loopback_listener::accept(int timeout_ms) {
  // Waiting for readability first keeps the native accept from blocking past |timeout_ms|.
  if (!wait_for(handle_, PLATFORM_SOCKET_READABLE, timeout_ms)) {
    return loopback_connection();
  }
  auto native_socket = static_cast<decltype(::socket(0, 0, 0))>(handle_);
  // INVALID_SOCKET and -1 both come out negative.
  platform_socket_handle handle =
      static_cast<platform_socket_handle>(::accept(native_socket, nullptr, nullptr));
  if (handle < 0) {
    return loopback_connection();
  }
  // An accepted socket may inherit non-blocking mode; the peer helpers
  // block.
  platform_socket_set_nonblocking(handle, 0);
  return loopback_connection(handle);
}

int loopback_listener::fill_backlog(int probe_ms, int max_clients) {
  platform_sockaddr_in address = loopback_address();
  address.port = platform_htons(static_cast<uint16_t>(port_));
  int completed = 0;
  // Each client is kept in waiting_clients_ whether or not it completes. The loop stops after
  // |max_clients|, when a socket cannot be opened, or at the first client not signalled writable
  // alone within |probe_ms|, which covers a time-out, an exception or both.
  for (int i = 0; i < max_clients; ++i) {
    platform_socket_handle client = platform_socket_open();
    if (client == PLATFORM_INVALID_SOCKET) {
      break;
    }
    waiting_clients_.push_back(client);
    platform_socket_set_nonblocking(client, 1);
    // The result is ignored: a non-blocking connect normally reports that it is still in progress,
    // and the wait below judges the outcome.
    platform_socket_connect(client, &address, PLATFORM_SOCKADDR_IN_LENGTH);
    int signalled = 0;
    int n = platform_socket_wait(client, PLATFORM_SOCKET_WRITABLE | PLATFORM_SOCKET_EXCEPTION,
                                 probe_ms, &signalled);
    if (n <= 0 || signalled != PLATFORM_SOCKET_WRITABLE) {
      break;
    }
    ++completed;
  }
  return completed;
}

int unused_loopback_port() {
  int port = 0;
  {
    // The listener closes at the end of this block, so the returned port is free again; it is 0 if
    // the listener failed.
    loopback_listener probe(1);
    port = probe.port();
  }
  return port;
}

void limit_send_buffer(platform_socket_handle handle, int length) {
  auto native_socket = static_cast<decltype(::socket(0, 0, 0))>(handle);
  setsockopt(native_socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&length), sizeof(length));
}
