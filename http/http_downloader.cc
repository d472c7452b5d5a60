// The HTTP downloader: connect (or take the kept connection), send one
// GET, feed the response to the processor, and decide from how the
// response or the connection ended whether the body is whole.
#include "http/http_downloader.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "http/download_bounds.h"
#include "http/download_reports.h"
#include "http/message/http_data_processor.h"
#include "net/host_resolution.h"
#include "net/socket_error.h"
#include "support/clock.h"
#include "support/diagnostics.h"
#include "support/file_system.h"

namespace {

void report(const char *text, int32_t category) { qarn_diagnostic(text, category, QARN_MODULE_DOWNLOADER); }

// report_refused_body reports a body its check refused. A check that
// writes the file refuses the rest of a body when the disk failed under it:
// that is the disk's failure, not the body's.
void report_refused_body(const qarn_body_check &check, const char *refused_line) {
  if (check.write_through_failed()) {
    qarn_report_disk_write_failed();
  } else {
    report(refused_line, QARN_DIAG_OPERATION);
  }
}

qarn_http_downloader &downloader_of(void *context) { return *static_cast<qarn_http_downloader *>(context); }

// The interim status that no request of ours asks for: it would hand the
// connection to another protocol.
constexpr int32_t STATUS_SWITCHING_PROTOCOLS = 101;

// is_skipped_interim tells whether |processor|'s message is an interim
// answer that the download passes over on its way to the final one.
bool is_skipped_interim(const qarn_http_data_processor_oline &processor) {
  return processor.is_interim_response() && processor.rx_status != STATUS_SWITCHING_PROTOCOLS;
}

// Outcome of an exchange beside 1 (the body is whole) and 0 (failed,
// reported): the kept connection it ran on was gone before any byte of the
// answer came. Not reported: the request goes again on a new connection.
constexpr int EXCHANGE_STALE = -2;

// receive_buffer is the memory one socket read fills: what the body check
// offers, so that it sees the body where it was received, else
// QARN_DOWNLOAD_READ_LEN bytes from the heap, or the caller's block when
// the heap has none.
class receive_buffer {
 public:
  explicit receive_buffer(char *fallback_block)
      : heap_(static_cast<char *>(std::malloc(QARN_DOWNLOAD_READ_LEN))),
        bytes_(heap_ != nullptr ? heap_ : fallback_block),
        length_(heap_ != nullptr ? QARN_DOWNLOAD_READ_LEN : QARN_DOWNLOAD_BLOCK_LEN) {}
  ~receive_buffer() { std::free(heap_); }
  receive_buffer(const receive_buffer &) = delete;
  receive_buffer &operator=(const receive_buffer &) = delete;

  // space_for_next_read returns the memory the next read goes into and
  // sets |*length| to its size. Called before every read: the check's
  // memory is lent from one read to the next.
  char *space_for_next_read(qarn_body_check *check, int32_t *length) const {
    char *offered = check != nullptr ? check->receive_space(length) : nullptr;
    if (offered != nullptr) {
      return offered;
    }
    *length = length_;
    return bytes_;
  }

 private:
  char *heap_;
  char *bytes_;
  int32_t length_;
};

}  // namespace

qarn_http_downloader::qarn_http_downloader() { std::memset(&server_address, 0, sizeof(server_address)); }

qarn_http_downloader::~qarn_http_downloader() {
  close_output_file();
  tcp_socket.close();  // a kept connection
}

int qarn_http_downloader::set_connection(const char *host_name, int port, int tls) {
  if (host_name == nullptr) {
    report("Error in qarn_http_downloader::set_connection(), NULL host name.", QARN_DIAG_MISUSE);
    return 0;
  }
  use_tls = tls;
  server_port = port;
  if (kept_.aim(host_name, port, tls)) {
    return 1;
  }
  return qarn_resolve_host(host_name, &server_address);
}

int qarn_http_downloader::download(const char *host, const char *path, const char *destination) {
  if (host == nullptr) {
    report("Error in qarn_http_downloader::download(), NULL host.", QARN_DIAG_MISUSE);
    return 0;
  }
  if (path == nullptr) {
    report("Error in qarn_http_downloader::download(), NULL path.", QARN_DIAG_MISUSE);
    return 0;
  }
  if (destination == nullptr) {
    report("Error in qarn_http_downloader::download(), NULL destination file name.", QARN_DIAG_MISUSE);
    return 0;
  }
  if (data_callback != nullptr) {
    report("Error in qarn_http_downloader::download(), attempt to do file based download after setting data "
           "callback.",
           QARN_DIAG_MISUSE);
    return 0;
  }
  // A name cut to fit would send the body to another file.
  if (std::strlen(destination) >= static_cast<size_t>(QARN_BOUNDED_STRING_CAPACITY)) {
    report("Error in qarn_http_downloader::download(), destination file name too long.", QARN_DIAG_MISUSE);
    return 0;
  }
  destination_file_name.assign(destination);
  return download(host, path);
}

int qarn_http_downloader::download(const char *host, const char *path) {
  if (destination_file_name.length() == 0 && data_callback == nullptr) {
    report("Error in qarn_http_downloader::download(), NULL destination file name and NULL download data "
           "callback.",
           QARN_DIAG_MISUSE);
    return 0;
  }
  if (resume_offset > 0 && (data_callback != nullptr || resource_length <= resume_offset)) {
    report("Error in qarn_http_downloader::download(), resume without a file or beyond the resource's length.",
           QARN_DIAG_MISUSE);
    return 0;
  }
  created_output_file_ = 0;
  keep_failed_file_ = 0;
  broken_ = 0;
  resume_refused_ = 0;
  partial_length_ = 0;
  response_status_ = 0;
  header_complete_ = 0;
  body_bytes_ = 0;
  // A downloader that carries several downloads judges each by its own
  // counts only.
  expected_length = QARN_DOWNLOAD_LENGTH_UNKNOWN;
  received_length = 0;
  bool sent_ahead = take_request_sent_ahead(host, path);
  int result = EXCHANGE_STALE;
  // At most twice: after a stale kept connection comes a new one, which
  // cannot go stale.
  while (result == EXCHANGE_STALE) {
    if (!sent_ahead && !kept_.take(tcp_socket) && !connect()) {
      result = 0;
      break;
    }
    result = exchange_once(host, path, sent_ahead);
    sent_ahead = false;
  }
  int closed = close_output_file();
  if (result == 0 && !keep_failed_file_ && !keeps_partial_file(closed)) {
    delete_created_file();
  }
  return result;
}

// connect opens a new connection to the server. Returns 1, or 0 after a
// report.
int qarn_http_downloader::connect() {
  if (use_tls) {
    tcp_socket.enable_ssl();
  } else {
    tcp_socket.disable_ssl();
  }
  if (tcp_socket.start_nonblocking_connect(&server_address, server_port, QARN_DOWNLOAD_CONNECT_TIMEOUT_MS) <= 0) {
    report("Error in qarn_http_downloader::download(), connect failed.", QARN_DIAG_CONNECTION);
    tcp_socket.close();  // a TCP connection without its TLS object stays open otherwise
    return 0;
  }
  return 1;
}

// take_request_sent_ahead returns true when the request for |path| went out
// ahead on the kept connection, which then carries its answer. A request
// out of the announced order drops the connection with the requests on it.
bool qarn_http_downloader::take_request_sent_ahead(const char *host, const char *path) {
  qarn_ahead_take ahead = ahead_.take(host, path, resume_offset > 0);
  if (ahead == QARN_AHEAD_DROP_CONNECTION) {
    kept_.drop(tcp_socket);
    return false;
  }
  if (ahead != QARN_AHEAD_SENT) {
    return false;
  }
  if (!kept_.take_answered(tcp_socket)) {
    ahead_.connection_lost();
    return false;
  }
  return true;
}

// exchange_once sends the request on tcp_socket's connection, unless it went
// out ahead (|sent_ahead|), and reads the answer; afterwards the connection
// is either kept for the next request or closed. Returns 1, 0 or
// EXCHANGE_STALE.
int qarn_http_downloader::exchange_once(const char *host, const char *path, bool sent_ahead) {
  char block[QARN_DOWNLOAD_BLOCK_LEN];
  qarn_http_data_processor_oline processor;
  processor.callback_context = this;
  processor.connection_close = callback_connection_close;
  processor.message_received = callback_message_received;
  processor.message_complete = callback_message_complete;
  processor.content_data_received = callback_content_data_received;
  processor.content_body_get_tx_data = callback_content_body_get_tx_data;
  processor.close_requested = keep_connection ? 0 : 1;
  processor.stop_after_response = 1;
  processor.tx_range_from = resume_offset > 0 ? resume_offset : -1;
  unread_after_response_ = 0;
  ahead_broken_ = 0;
  int result = exchange(processor, host, path, block, sent_ahead);
  int keep = keep_connection && result == 1 && !ahead_broken_;
  if (!kept_.release(tcp_socket, keep, processor, unread_after_response_)) {
    ahead_.connection_lost();
  }
  return result;
}

int qarn_http_downloader::exchange(qarn_http_data_processor_oline &processor, const char *host, const char *path,
                                   char *block, bool sent_ahead) {
  if (!processor.start_http_GET(host, path)) {
    report("Error in qarn_http_downloader::download(), unable to start HTTP GET?", QARN_DIAG_OPERATION);
    return 0;
  }
  int sent = 1;
  if (sent_ahead) {
    // The processor composed the request that is out already; it now
    // awaits the answer to it.
    while (processor.get_tx_data(block, QARN_DOWNLOAD_BLOCK_LEN) > 0) {
    }
  } else {
    sent = send_request(processor, block);
  }
  if (sent != 1) {
    return sent;
  }
  // Only a connection that the server has kept once carries requests
  // ahead: one that closes after its first answer would reset the
  // connection over the requests it did not read, and the answer with it.
  if (keep_connection && kept_.reused()) {
    // The current exchange never fails for these: the server may have
    // answered it and closed already.
    ahead_broken_ = ahead_.send_unsent(tcp_socket, host, block, cancellable_wait_ms(QARN_DOWNLOAD_WRITE_TIMEOUT_MS));
  }
  // An answer to a request sent ahead may have arrived whole before the
  // server closed (as a server does at its limit of requests per
  // connection): the bytes read for it are used before the connection's end
  // is looked at.
  if (!sent_ahead && tcp_socket.poll_state() == QARN_SOCKET_STATE_UNCONNECTED) {
    return handle_connection_end(processor);
  }
  return receive_response(processor, block, sent_ahead);
}

int qarn_http_downloader::send_request(qarn_http_data_processor_oline &processor, char *block) {
  qarn_idle_bound bound(idle_timeout_ms);
  while (tcp_socket.poll_state() & QARN_SOCKET_STATE_CONNECTED) {
    int32_t length = processor.get_tx_data(block, QARN_DOWNLOAD_BLOCK_LEN);
    if (length <= 0) {
      return 1;
    }
    int32_t sent = 0;
    while (sent < length) {
      int wait_ms = bound.next_wait_ms(QARN_DOWNLOAD_WRITE_TIMEOUT_MS);
      if (wait_ms == 0) {
        qarn_report_download_idle("sent", bound.limit_ms());
        return 0;
      }
      if (cancelled()) {
        return 0;
      }
      wait_ms = cancellable_wait_ms(wait_ms);
      int n = tcp_socket.nonblocking_write(block + sent, length - sent, wait_ms);
      if (n < 0 && kept_.went_stale()) {
        return EXCHANGE_STALE;
      }
      if (n < 0) {
        report("Error in qarn_http_downloader::download(), blocking write failed.", QARN_DIAG_OPERATION);
        return 0;
      }
      if (n > 0) {
        sent += n;
        bound.moved();
      }
    }
  }
  return 1;
}

int qarn_http_downloader::receive_response(qarn_http_data_processor_oline &processor, char *block,
                                           bool sent_ahead) {
  if (sent_ahead) {
    // The answer may have begun in the read that ended the one before.
    const char *early = nullptr;
    int32_t n = ahead_.take_unread(&early);
    if (n > 0) {
      kept_.response_arrived(n);
      int outcome = handle_received(processor, early, n);
      if (outcome >= 0) {
        return outcome;
      }
    }
    if (tcp_socket.poll_state() == QARN_SOCKET_STATE_UNCONNECTED) {
      return handle_connection_end(processor);
    }
  }
  receive_buffer buffer(block);
  const qarn_download_bound_settings settings = {idle_timeout_ms, header_timeout_ms, low_speed_limit_bytes,
                                                  low_speed_window_ms, total_timeout_ms};
  // One clock reading per read serves every bound.
  int64_t now_ms = qarn_clock_ms();
  qarn_download_bounds bounds(settings, now_ms);
  bool streaming = false;  // the last read filled the whole buffer
  for (;;) {
    if (header_complete_ && !bounds.in_body()) {
      bounds.header_complete(now_ms, body_bytes_);
    }
    int wait_ms = bounds.next_wait_ms(now_ms, body_bytes_, QARN_DOWNLOAD_READ_TIMEOUT_MS);
    if (wait_ms == 0) {
      qarn_report_expired_bound(bounds);
      broken_ = 1;
      return 0;
    }
    if (cancelled()) {
      return 0;
    }
    wait_ms = cancellable_wait_ms(wait_ms);
    int32_t space_length = 0;
    char *space = buffer.space_for_next_read(body_check, &space_length);
    int n = read_available(space, space_length, streaming, wait_ms);
    now_ms = qarn_clock_ms();
    streaming = n == space_length;
    if (n < 0) {
      return handle_connection_end(processor);
    }
    if (n > 0) {
      bounds.moved(now_ms);
      kept_.response_arrived(n);
      int outcome = handle_received(processor, space, n);
      if (outcome >= 0) {
        return outcome;
      }
    }
    if (tcp_socket.poll_state() == QARN_SOCKET_STATE_UNCONNECTED) {
      return handle_connection_end(processor);
    }
  }
}

bool qarn_http_downloader::cancelled() const {
  if (cancel == nullptr || !cancel->load()) {
    return false;
  }
  report("Error in qarn_http_downloader::download(), cancelled.", QARN_DIAG_OPERATION);
  return true;
}

int qarn_http_downloader::cancellable_wait_ms(int wait_ms) const {
  return cancel != nullptr && wait_ms > QARN_DOWNLOAD_CANCEL_POLL_MS ? QARN_DOWNLOAD_CANCEL_POLL_MS : wait_ms;
}

// read_available reads up to |length| bytes, waiting up to |wait_ms| for
// them; while a transfer streams, more is usually there already, so the
// wait is skipped unless nothing is. Returns what the socket's read returns.
int qarn_http_downloader::read_available(char *bytes, int32_t length, bool streaming, int wait_ms) {
  if (streaming) {
    int n = tcp_socket.nonblocking_read(bytes, length);
    if (n != 0) {
      return n;
    }
  }
  return tcp_socket.blocking_read(bytes, length, wait_ms);
}

// handle_received hands the bytes of one read to the processor in blocks of
// at most QARN_DOWNLOAD_BLOCK_LEN, so that no body piece is larger than a
// block. Returns 1 or 0 when the download has ended with that result, -1 to
// read on.
int qarn_http_downloader::handle_received(qarn_http_data_processor_oline &processor, const char *bytes,
                                          int32_t length) {
  int outcome = -1;
  int32_t offset = 0;
  while (offset < length && outcome < 0) {
    int32_t left = length - offset;
    int32_t piece = left < QARN_DOWNLOAD_BLOCK_LEN ? left : QARN_DOWNLOAD_BLOCK_LEN;
    int32_t parsed = piece;
    outcome = handle_block(processor, bytes + offset, piece, &parsed);
    offset += parsed;
  }
  // The file's pending bytes live in the read buffer, which the next read
  // fills again.
  if (!flush_file_writes() && outcome != 0) {
    report("Error in qarn_http_downloader::download(), http data fetch failed.", QARN_DIAG_OPERATION);
    return 0;
  }
  unread_after_response_ = 0;
  if (outcome == 1 && offset < length) {
    keep_after_response(bytes + offset, length - offset);
  }
  return outcome;
}

// keep_after_response keeps the bytes that followed a whole answer for the
// next request sent ahead; with none out, they answer nothing, and the
// connection cannot be trusted with another request.
void qarn_http_downloader::keep_after_response(const char *bytes, int32_t length) {
  if (ahead_.outstanding() > 0 && ahead_.keep_unread(bytes, length)) {
    return;
  }
  unread_after_response_ = 1;
  // A trace: the answer itself is whole.
  report("Warning in qarn_http_downloader::download(), ignoring bytes after the final response.", QARN_DIAG_TRACE);
}

// handle_block feeds one received block to the processor, up to the end of
// the answer (|*parsed| bytes). Returns 1 or 0 when the download has ended
// with that result, -1 to read on.
int qarn_http_downloader::handle_block(qarn_http_data_processor_oline &processor, const char *block,
                                       int32_t length, int32_t *parsed) {
  int32_t r = processor.put_rx_response_data(block, length);
  if (r < 0 || (r < length && !processor.rx_message_complete())) {
    report("Error in qarn_http_downloader::download(), http data fetch failed.", QARN_DIAG_OPERATION);
    return 0;
  }
  *parsed = r;
  // A connection that is not kept the processor closes through
  // callback_connection_close once the response is complete.
  if (processor.rx_message_complete()) {
    return 1;
  }
  if (tcp_socket.poll_state() == QARN_SOCKET_STATE_UNCONNECTED) {
    return handle_connection_end(processor);
  }
  return -1;
}

// handle_connection_end decides the download once the connection is gone:
// by the processor's word when we or the server closed it in order, by the
// byte counts when it broke.
int qarn_http_downloader::handle_connection_end(qarn_http_data_processor_oline &processor) {
  if (processor.rx_message_complete()) {
    return 1;
  }
  if (kept_.went_stale()) {
    return EXCHANGE_STALE;
  }
  // A transient code is what a read that found nothing left behind, not
  // how the connection ended.
  if (tcp_socket.read_error != 0 && !qarn_socket_error_is_transient(tcp_socket.read_error)) {
    return handle_broken_connection();
  }
  // Only a body delimited by the close is completed by it; anything else
  // that ends here was cut short.
  if (processor.put_rx_close() == 1) {
    return 1;
  }
  report("Error in qarn_http_downloader::download(), connection closed before the response was complete.",
         QARN_DIAG_OPERATION);
  broken_ = 1;
  return 0;
}

int qarn_http_downloader::handle_broken_connection() {
  broken_ = 1;
  if (progress_callback != nullptr) {
    if (received_length == expected_length) {
      report("Error in qarn_http_downloader::download(), blocking read failed but all data received.",
             QARN_DIAG_OPERATION);
    } else {
      report("Error in qarn_http_downloader::download(), blocking read failed, not all bytes read.",
             QARN_DIAG_OPERATION);
    }
    return 0;
  }
  if (received_length != expected_length) {
    report("Error in qarn_http_downloader::download(), blocking read failed, unknown file state.  Deleting file.",
           QARN_DIAG_OPERATION);
    return 0;
  }
  report("Error in qarn_http_downloader::download(), blocking read failed but file seems ok.  Keeping file.",
         QARN_DIAG_OPERATION);
  keep_failed_file_ = 1;
  return 0;
}

void qarn_http_downloader::callback_connection_close(qarn_http_data_processor_oline *, void *context) {
  downloader_of(context).tcp_socket.close();
}

int qarn_http_downloader::callback_message_received(qarn_http_data_processor_oline *processor, void *context) {
  qarn_http_downloader &self = downloader_of(context);
  if (self.destination_file_name.length() == 0 && self.data_callback == nullptr) {
    report("Error in qarn_http_downloader::callback_message_received(), NULL destination file name and NULL "
           "download data callback.",
           QARN_DIAG_MISUSE);
    return 0;
  }
  // An interim answer ("100 Continue", "103 Early Hints") comes before the
  // final one and says nothing about the resource: it is passed over (the
  // processor bounds how many bytes of them come). A switch of protocols
  // was never asked for, and ends the download as any other status.
  if (is_skipped_interim(*processor)) {
    return 1;
  }
  self.received_length = 0;
  self.expected_length = processor->rx_content_length;
  self.response_status_ = processor->rx_status;
  if (self.data_callback != nullptr) {
    if (processor->rx_status == QARN_DOWNLOAD_STATUS_OK) {
      self.header_complete_ = 1;
      return 1;
    }
    report("Warning in qarn_http_downloader::callback_message_received(), download failed in callback mode.",
           QARN_DIAG_OPERATION);
    return 0;
  }
  if (processor->rx_status == QARN_DOWNLOAD_STATUS_OK) {
    self.header_complete_ = 1;
    return self.open_output_file();
  }
  int partial = self.resume_offset > 0 ? self.accept_partial_answer(*processor) : -1;
  if (partial >= 0) {
    return partial;
  }
  qarn_report_about_file("Warning in qarn_http_downloader::callback_message_received(), download failed for file ",
                    self.destination_file_name.text(), ".  Aborting download.");
  return 0;
}

int qarn_http_downloader::callback_message_complete(qarn_http_data_processor_oline *processor, void *context) {
  qarn_http_downloader &self = downloader_of(context);
  if (is_skipped_interim(*processor)) {
    return 1;
  }
  if (self.body_check != nullptr && !self.body_check->finish()) {
    report_refused_body(*self.body_check,
                        "Warning in qarn_http_downloader::callback_message_complete(), body refused by its check.  "
                        "Bailing.");
    return 0;
  }
  if (self.output_file == nullptr) {
    return 1;
  }
  if (!self.flush_file_writes()) {
    return 0;
  }
  // The last buffered bytes reach the disk only here; losing them must not
  // pass for a complete file.
  if (self.close_output_file() != 0) {
    qarn_report_about_file("Warning in qarn_http_downloader::callback_message_complete(), unable to close output file ",
                      self.destination_file_name.text(), ".  Bailing.");
    return 0;
  }
  return 1;
}

int qarn_http_downloader::callback_content_data_received(qarn_http_data_processor_oline *, void *context,
                                                         const char *bytes, int32_t length) {
  qarn_http_downloader &self = downloader_of(context);
  if (length <= 0) {
    return 0;
  }
  if (length > QARN_DOWNLOAD_LARGEST_BODY - self.received_length) {
    qarn_report_body_too_long();
    return 0;
  }
  if (self.received_length == 0 && self.progress_callback != nullptr) {
    self.progress_callback(self.callback_context, 0, self.expected_length);
  }
  if (self.body_check != nullptr && !self.body_check->take(bytes, length)) {
    report_refused_body(*self.body_check,
                        "Warning in qarn_http_downloader::callback_content_data_received(), body refused by its "
                        "check.  Bailing.");
    return 0;
  }
  // After the check, whose own verdict on a long body says more.
  if (self.resource_length >= 0 && length > self.resource_length - self.received_length) {
    qarn_report_body_longer_than_resource(self.resource_length);
    return 0;
  }
  int result = self.deliver_body(bytes, length);
  if (result < 0) {
    return 0;
  }
  if (self.progress_callback != nullptr) {
    self.progress_callback(self.callback_context, self.received_length, self.expected_length);
  }
  return result;
}

// deliver_body is the one place where body bytes leave the downloader: to
// data_callback, or into the output file. Returns 1 to go on; 0 when
// data_callback asked to abort (the bytes count as received all the same);
// -1 when the file did not take them (reported).
int qarn_http_downloader::deliver_body(const char *bytes, int32_t length) {
  body_bytes_ += length;
  if (data_callback != nullptr) {
    int go_on = data_callback(callback_context, bytes, length);
    received_length += length;
    return go_on != 0 ? 1 : 0;
  }
  return deliver_to_file(bytes, length) ? 1 : -1;
}

int qarn_http_downloader::callback_content_body_get_tx_data(qarn_http_data_processor_oline *, void *, char *,
                                                            int32_t) {
  report("Error in qarn_http_downloader::callback_content_body_get_tx_data(), this callback should never be "
         "invoked.",
         QARN_DIAG_MISUSE);
  return -1;
}
