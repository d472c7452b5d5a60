// qarn_body_check: a judge of a download's body. The downloader shows it
// every body piece before handing the piece on, and asks it once the
// response is complete; a refusal fails the download as any other failure
// does (in file mode the file it created is deleted).
#ifndef TORVANE_HTTP_BODY_BODY_CHECK_H
#define TORVANE_HTTP_BODY_BODY_CHECK_H

#include <cstdint>
#include <cstdio>

class qarn_body_check {
 public:
  virtual ~qarn_body_check() = default;
  // take sees the next |length| body bytes. Returns 1 to let them through,
  // 0 to end the download at once (they are then not handed on).
  virtual int take(const char *bytes, int32_t length) = 0;
  // finish is asked when the response is complete. Returns 1 when the body
  // is acceptable, else 0.
  virtual int finish() = 0;
  // receive_space offers memory for the next socket read, so that the body
  // bytes read into it reach take without being copied. It is the caller's
  // to fill until it asks again (or until finish); the bytes of it shown to
  // take must stay unchanged until then. Returns nullptr (|*length| 0) when
  // the check has none to offer: the caller reads into its own memory.
  virtual char *receive_space(int32_t *length) {
    *length = 0;
    return nullptr;
  }
  // write_through offers the check the file the body goes to, before the
  // body's first byte. A check that takes it writes every byte it lets
  // through to |file| itself, in order, and the caller writes none of them;
  // the file is the check's until finish or end_write_through returns.
  // Returns true when the check took the file.
  virtual bool write_through(std::FILE *) { return false; }
  // end_write_through ends the writing of a body that ends early: the bytes
  // let through so far reach the file, and the check lets go of it. Does
  // nothing when the check has no file.
  virtual void end_write_through() {}
  // write_through_failed is true once the file did not take bytes the
  // check wrote to it; its finish then fails too.
  virtual bool write_through_failed() const { return false; }
};

#endif
