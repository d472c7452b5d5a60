/*
 * Reads, writes and downloads the small signature file that sits beside a manifest.
 * parse_release_signature accepts only the exact prefix followed by 128 hex digits, with at most
 * one trailing line feed, and format_release_signature writes that same shape back.
 * fetch_release_signature streams the body through collect straight into the caller's buffer,
 * refusing any body that would pass OVU_SIGNATURE_FILE_MAX_LEN. When the download fails, it names
 * the failure from the answer's status and whether collect refused bytes.
 */
#include "updater/release/release_signature.h"

#include <cstring>

#include "http/http_downloader.h"
#include "support/hex_text.h"

namespace {

// sizeof counts the terminating null, so one is taken off; the prefix text is 36 characters.
constexpr int32_t PREFIX_LEN = sizeof(OVU_SIGNATURE_PREFIX) - 1;
constexpr int32_t HEX_LEN = 2 * OVU_SIGNATURE_LEN;

// Where a signature download collects its body.
struct signature_body {
  char *text;
  int32_t length;
  bool refused;  // longer than a signature file
};

int collect(void *context, const char *bytes, int32_t length) {
  signature_body &body = *static_cast<signature_body *>(context);
  // Written as a subtraction so the sum cannot overflow: with 1000 bytes already held, a 30-byte
  // piece is refused because 30 > 1024 - 1000.
  if (length > OVU_SIGNATURE_FILE_MAX_LEN - body.length) {
    body.refused = true;
    return 0;
  }
  std::memcpy(body.text + body.length, bytes, static_cast<size_t>(length));
  body.length += length;
  return 1;
}

}  // namespace

int parse_release_signature(const char *text, int32_t length, unsigned char signature[OVU_SIGNATURE_LEN]) {
  // For example, a text of 36 + 128 + 1 = 165 bytes that ends in '\n' is cut to 164; any other
  // length is checked as it stands.
  if (length == PREFIX_LEN + HEX_LEN + 1 && text[length - 1] == '\n') {
    length--;
  }
  if (length != PREFIX_LEN + HEX_LEN || std::memcmp(text, OVU_SIGNATURE_PREFIX, PREFIX_LEN) != 0) {
    return 0;
  }
  return qarn_hex_decode(text + PREFIX_LEN, OVU_SIGNATURE_LEN, signature);
}

std::string format_release_signature(const unsigned char signature[OVU_SIGNATURE_LEN]) {
  char hex[HEX_LEN + 1];
  qarn_hex_encode(signature, OVU_SIGNATURE_LEN, hex);
  return std::string(OVU_SIGNATURE_PREFIX) + hex + "\n";
}

int fetch_release_signature(const ovu_signature_request &request, char text[OVU_SIGNATURE_FILE_MAX_LEN],
                            int32_t *length, ovu_fetch_failure *failure) {
  signature_body body = {text, 0, false};
  ovu_fetch_failure how = OVU_FETCH_UNREACHABLE;
  qarn_http_downloader downloader;
  int fetched = 0;
  // If no connection can be set up, how stays OVU_FETCH_UNREACHABLE and nothing is fetched.
  if (downloader.set_connection(request.host, request.port, 0)) {
    downloader.data_callback = collect;
    downloader.callback_context = &body;
    downloader.total_timeout_ms = request.deadline_ms;
    downloader.cancel = request.cancel;
    fetched = downloader.download(request.host, request.path);
    how = fetched ? OVU_FETCH_SUCCEEDED : ovu_classify_fetch_failure(downloader.response_status(), body.refused);
  }
  if (failure != nullptr) {
    *failure = how;
  }
  // *length is written only on success; a failed fetch leaves it as the caller had it.
  if (fetched) {
    *length = body.length;
  }
  return fetched;
}
