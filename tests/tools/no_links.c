/* Preloaded into torvane-publish --store by its tests: it plays a file
 * system that makes neither hard links nor symbolic links (FAT, some network
 * file systems), so that the store falls back to copies. */
#define _GNU_SOURCE
#include <errno.h>
#include <unistd.h>

int link(const char *from, const char *to) {
  (void)from;
  (void)to;
  errno = EPERM;
  return -1;
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
  (void)from_dir;
  (void)from;
  (void)to_dir;
  (void)to;
  (void)flags;
  errno = EPERM;
  return -1;
}

int symlink(const char *target, const char *path) {
  (void)target;
  (void)path;
  errno = EPERM;
  return -1;
}

int symlinkat(const char *target, int dir, const char *path) {
  (void)target;
  (void)dir;
  (void)path;
  errno = EPERM;
  return -1;
}
