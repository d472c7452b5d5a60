// The downloader's reports of a transfer it gives up: a connection that
// fell silent, a body longer than allowed, a bound that ran out, an output
// file that could not be written or given its room.
#include "http/download_reports.h"

#include <cinttypes>

#include "http/http_downloader.h"
#include "support/bounded_string.h"
#include "support/diagnostics.h"

namespace {

// Every report here goes to the downloader's module, in whatever category the caller passes.
void report(const char *text, int32_t category) { qarn_diagnostic(text, category, QARN_MODULE_DOWNLOADER); }

}  // namespace

void qarn_report_download_idle(const char *direction, int32_t limit_ms) {
  qarn_bounded_string message;
  message.append("Error in qarn_http_downloader::download(), no data ").append(direction);
  // With direction "received" and limit_ms 30000, this ends the message as "no data received for
  // 30000 ms, giving up."
  message.append_format(" for %d ms, giving up.", static_cast<int>(limit_ms));
  report(message.text(), QARN_DIAG_OPERATION);
}

void qarn_report_body_too_long() {
  qarn_bounded_string message;
  message.append_format("Warning in qarn_http_downloader::callback_content_data_received(), body longer than "
                        "%" PRId64 " bytes.  Bailing.",
                        QARN_DOWNLOAD_LARGEST_BODY);
  report(message.text(), QARN_DIAG_OPERATION);
}

void qarn_report_body_longer_than_resource(int64_t resource_length) {
  qarn_bounded_string message;
  // PRId64 prints the int64_t length at full width on every platform, where %d could cut a large
  // file's size.
  message.append_format("Warning in qarn_http_downloader::callback_content_data_received(), body longer than "
                        "the resource's %" PRId64 " bytes.  Bailing.",
                        resource_length);
  report(message.text(), QARN_DIAG_OPERATION);
}

void qarn_report_expired_bound(const qarn_download_bounds &bounds) {
  const qarn_download_bound_settings &settings = bounds.settings();
  qarn_bounded_string message;
  message.append("Error in qarn_http_downloader::download(), ");
  // Only the header, low-speed and total bounds are worded here; any other result falls to the
  // idle report, which builds and sends its own line, so that case returns rather than sending
  // this half-built message.
  switch (bounds.expired()) {
    case QARN_DOWNLOAD_BOUND_HEADER:
      message.append_format("header section not complete within %d ms, giving up.",
                            static_cast<int>(settings.header_ms));
      break;
    case QARN_DOWNLOAD_BOUND_LOW_SPEED:
      // Both numbers of the low-speed bound are shown, for example "less than 1000 bytes received
      // in 10000 ms".
      message.append_format("less than %d bytes received in %d ms, giving up.",
                            static_cast<int>(settings.low_speed_bytes),
                            static_cast<int>(settings.low_speed_window_ms));
      break;
    case QARN_DOWNLOAD_BOUND_TOTAL:
      message.append_format("response not complete within %d ms, giving up.", static_cast<int>(settings.total_ms));
      break;
    default:
      qarn_report_download_idle("received", settings.idle_ms);
      return;
  }
  report(message.text(), QARN_DIAG_OPERATION);
}

void qarn_report_about_file(const char *head, const char *name, const char *tail) {
  qarn_bounded_string message;
  // The name is quoted between head and tail, so head "...unable to open output file ", name
  // "a.bin" and tail ".  Aborting download." read "...file 'a.bin'.  Aborting download."
  message.append(head).append("'").append(name).append("'").append(tail);
  report(message.text(), QARN_DIAG_OPERATION);
}

void qarn_report_disk_write_failed() {
  report("Warning in qarn_http_downloader::callback_content_data_received(), unable to write all data to disk.  "
         "Bailing.",
         QARN_DIAG_OPERATION);
}

void qarn_report_space_not_reserved(int64_t length, const char *name) {
  qarn_bounded_string message;
  message.append_format("Warning in qarn_http_downloader::callback_message_received(), unable to set aside %" PRId64
                        " bytes on the disk for file ",
                        length);
  // The file name is appended after the formatted part and never passed through the format string.
  message.append("'").append(name).append("'.  Aborting download.");
  report(message.text(), QARN_DIAG_OPERATION);
}
