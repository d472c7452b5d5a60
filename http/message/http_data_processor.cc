/*
 * Sets up, tears down and reads back the receive state of one HTTP message processor.
 * reset_message clears every received-message field at the start of each incoming message.
 * notify_close calls connection_close and then drops pending closes. rx_in_body and chunk_state
 * report how far into a body the parser is.
 */
#include "http/message/http_data_processor.h"

#include "http/message/http_cookie.h"

qarn_http_data_processor_oline::qarn_http_data_processor_oline() {
  reset_message();
  tx_queue_.clear();
}

qarn_http_data_processor_oline::~qarn_http_data_processor_oline() {
  // Both cookie lists are owned by the processor, so it frees them here.
  qarn_http_cookie::free_list(&rx_cookies);
  qarn_http_cookie::free_list(&tx_cookies);
}

void qarn_http_data_processor_oline::reset_message() {
  peer_version = QARN_HTTP_VERSION_OTHER;
  rx_status = 0;
  rx_reason[0] = '\0';
  rx_method[0] = '\0';
  rx_host[0] = '\0';
  rx_path[0] = '\0';
  rx_query[0] = '\0';
  rx_content_length = QARN_HTTP_NO_CONTENT_LENGTH;
  rx_transfer_encoding[0] = '\0';
  rx_content_type[0] = '\0';
  rx_content_type_code = QARN_MEDIA_NONE;
  rx_expect_continue = 0;
  rx_chunked = 0;
  rx_content_range = qarn_content_range();
  chunk_remaining = 0;
  rx_first_line.clear();
  // Only a header section in progress is abandoned; body and chunk states are left as they are.
  if (rx_state_ == QARN_HTTP_RX_HEADERS) {
    rx_state_ = QARN_HTTP_RX_IDLE;
  }
  // A new message has begun: the previous one no longer answers for it.
  rx_complete_ = 0;
}

void qarn_http_data_processor_oline::notify_close() {
  if (connection_close != nullptr) {
    connection_close(this, callback_context);
  }
  // The flags are cleared after the callback, so the callback can still read which close was
  // pending.
  close_after_tx_ = 0;
  close_after_rx_ = 0;
  close_requested = 0;
  if (rx_state_ == QARN_HTTP_RX_HEADERS) {
    rx_state_ = QARN_HTTP_RX_IDLE;
  }
}

// The trailer and closed states return 0, because the body has ended in both.
int qarn_http_data_processor_oline::rx_in_body() const {
  switch (rx_state_) {
    case QARN_HTTP_RX_BODY:
    case QARN_HTTP_RX_CHUNK_SIZE:
    case QARN_HTTP_RX_CHUNK_DATA:
    case QARN_HTTP_RX_CHUNK_DATA_END:
      return 1;
    default:
      return 0;
  }
}

int32_t qarn_http_data_processor_oline::chunk_state() const {
  switch (rx_state_) {
    case QARN_HTTP_RX_HEADERS:
      return rx_chunked ? 1 : 0;  // chunked coding announced, body not begun
    case QARN_HTTP_RX_CHUNK_SIZE:
      return 1;
    case QARN_HTTP_RX_CHUNK_DATA:
      return 2;
    case QARN_HTTP_RX_CHUNK_DATA_END:
      return 3;
    default:
      return 0;
  }
}
