// The output file of a file-mode download: created or truncated once the
// answer's header section says 200, written from the read buffers in runs,
// closed at the end of the body, and deleted when the download fails.
#include <cstdlib>

#include "http/download_reports.h"
#include "http/http_downloader.h"
#include "platform/file_space.h"
#include "platform/regular_file.h"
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
  give_back_unused_space();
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

// The name is never followed through a link, and what it opens must be a
// regular file of its own (platform/regular_file.h): a link or a second
// name planted there would have the body written into a file elsewhere.
int qarn_http_downloader::open_output_file() {
  output_file = platform_open_regular_file(destination_file_name.text(), PLATFORM_REGULAR_REPLACE);
  if (output_file == nullptr) {
    qarn_report_about_file("Warning in qarn_http_downloader::callback_message_received(), unable to open output file ",
                      destination_file_name.text(), ".  Aborting download.");
    return 0;
  }
  created_output_file_ = 1;
  choose_file_buffer(expected_length);
  if (!reserve_file_space()) {
    return 0;
  }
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

// A large body whose length the caller vouches for (resource_length with
// resource_length_vouched: a signed release names it), and the answer
// declares alike, gets its room on the disk at once instead of block by
// block as it arrives, when that leaves QARN_DOWNLOAD_RESERVE_MARGIN of
// the disk free. A length that only the server, or a manifest nobody
// signed, names is not trusted with disk space: a few bytes of such an
// answer would otherwise take the player's disk. Returns 1, or 0 after a
// report when the file system refused room it seemed to have.
int qarn_http_downloader::reserve_file_space() {
  reserved_length_ = 0;
  if (!resource_length_vouched || resource_length < QARN_DOWNLOAD_FILE_BUFFER_LEN ||
      expected_length != resource_length) {
    return 1;
  }
  int64_t free_space = platform_file_system_free_space(output_file);
  if (free_space < 0 || resource_length > free_space - QARN_DOWNLOAD_RESERVE_MARGIN) {
    return 1;  // the writes find their room as they go, or the disk's end
  }
  switch (reserve_space(output_file, resource_length)) {
    case PLATFORM_SPACE_RESERVED:
      reserved_length_ = resource_length;
      return 1;
    case PLATFORM_SPACE_NOT_RESERVED:
      return 1;
    case PLATFORM_SPACE_FAILED:
      break;
  }
  qarn_report_space_not_reserved(resource_length, destination_file_name.text());
  return 0;
}

// give_back_unused_space gives back the room set aside for output_file past
// the bytes it holds, so that a file kept unfinished, or one that failed,
// takes no more of the disk than its bytes.
void qarn_http_downloader::give_back_unused_space() {
  if (reserved_length_ == 0) {
    return;
  }
  reserved_length_ = 0;
  if (std::fflush(output_file) != 0) {
    return;  // the close reports the lost bytes
  }
  int64_t length = platform_regular_file_length(output_file);
  if (length >= 0) {
    platform_release_file_space(output_file, length);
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
