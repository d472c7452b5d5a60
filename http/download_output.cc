// The output file of a file-mode download: created or truncated once the
// answer's header section says 200, written from the read buffers in runs,
// closed at the end of the body, and deleted when the download fails.
#include <cstdlib>

#include "http/download_reports.h"
#include "http/http_downloader.h"
#include "platform/file_space.h"
#include "support/diagnostics.h"
#include "support/file_system.h"

namespace {

void report(const char *text, int32_t category) { qarn_diagnostic(text, category, QARN_MODULE_DOWNLOADER); }

}  // namespace

// flush_file_writes writes the body bytes still pending for output_file.
// Returns 1, or 0 after a report when the disk did not take them all.
int qarn_http_downloader::flush_file_writes() {
  if (!file_writes_.has_pending()) {
    return 1;
  }
  if (output_file != nullptr && file_writes_.flush(output_file)) {
    return 1;
  }
  qarn_report_disk_write_failed();
  return 0;
}

int qarn_http_downloader::close_output_file() {
  if (output_file == nullptr) {
    return 0;
  }
  if (check_writes_file_) {
    check_writes_file_ = false;
    body_check->end_write_through();
  }
  int closed = qarn_fclose(output_file);
  output_file = nullptr;
  std::free(file_buffer_);
  file_buffer_ = nullptr;
  return closed;
}

// A failed download leaves no file that could pass for the resource. A file
// this download did not create or truncate still holds what it held before
// and stays; so does anything that is not a regular file (a device, say).
void qarn_http_downloader::delete_created_file() {
  if (!created_output_file_) {
    return;
  }
  created_output_file_ = 0;
  qarn_file_info info;
  if (qarn_filename_get_file_info(destination_file_name.text(), &info) && info.is_regular_file) {
    qarn_remove(destination_file_name.text());
  }
}

int qarn_http_downloader::open_output_file() {
  output_file = qarn_fopen(destination_file_name.text(), "wb");
  if (output_file == nullptr) {
    qarn_report_about_file("Warning in qarn_http_downloader::callback_message_received(), unable to open output file ",
                      destination_file_name.text(), ".  Aborting download.");
    return 0;
  }
  created_output_file_ = 1;
  choose_file_buffer(expected_length);
  reserve_file_space();
  hand_file_to_check();
  return 1;
}

// A check that hashes the body on a thread of its own may write it there
// too, right after hashing each piece; the receiving thread then only
// receives. A resumed file is never handed over: its kept bytes were shown
// to the check already.
void qarn_http_downloader::hand_file_to_check() {
  check_writes_file_ = body_check != nullptr && body_check->write_through(output_file);
}

// A large body whose length the caller vouches for (resource_length), and
// the answer declares alike, gets its room on the disk at once instead of
// block by block as it arrives. A length that only the server names is not
// trusted with disk space.
void qarn_http_downloader::reserve_file_space() {
  if (resource_length >= QARN_DOWNLOAD_FILE_BUFFER_LEN && expected_length == resource_length) {
    platform_reserve_file_space(output_file, resource_length);
  }
}

// A body declared larger than the file's buffer arrives in runs of whole
// reads (file_writes_): each goes to the system in one call, straight from
// the read buffer, and a buffer in between would only copy it. Any other
// body is gathered in the buffer, so that small or chunked pieces do not
// cost a call each; without the memory the file keeps its default buffer.
// Called before any other use of output_file.
void qarn_http_downloader::choose_file_buffer(int64_t body_length) {
  if (body_length >= QARN_DOWNLOAD_FILE_BUFFER_LEN) {
    std::setvbuf(output_file, nullptr, _IONBF, 0);
    return;
  }
  file_buffer_ = static_cast<char *>(std::malloc(QARN_DOWNLOAD_FILE_BUFFER_LEN));
  if (file_buffer_ != nullptr) {
    std::setvbuf(output_file, file_buffer_, _IOFBF, QARN_DOWNLOAD_FILE_BUFFER_LEN);
  }
}

int qarn_http_downloader::deliver_to_file(const char *bytes, int32_t length) {
  if (output_file == nullptr) {
    report("Warning in qarn_http_downloader::callback_content_data_received(), attempt to download data via "
           "callback, only no callback set.",
           QARN_DIAG_OPERATION);
    return 0;
  }
  if (check_writes_file_) {
    received_length += length;
    return 1;
  }
  if (!file_writes_.append(output_file, bytes, length)) {
    qarn_report_disk_write_failed();
    return 0;
  }
  received_length += length;
  return 1;
}
