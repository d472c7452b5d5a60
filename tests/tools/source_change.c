/* Preloaded into torvane-publish --store by its tests: it plays someone who
 * writes a source file while the release is published. At the first rename
 * into the store's objects folder, after every source was read, it rewrites
 * the file named by TORVANE_TEST_CHANGED_SOURCE with other bytes of the
 * same size, as an editor saving the file would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char OBJECTS_FOLDER[] = "/objects/";
static int changed = 0;

typedef int (*rename_function)(const char *from, const char *to);

static void change_source(const char *path) {
  FILE *file = fopen(path, "r+b");
  if (file == NULL) {
    return;
  }
  int first = fgetc(file);
  if (first != EOF) {
    fseek(file, 0, SEEK_SET);
    fputc(first ^ 0x5a, file);
  }
  fclose(file);
}

int rename(const char *from, const char *to) {
  rename_function real_rename = (rename_function)dlsym(RTLD_NEXT, "rename");
  const char *source = getenv("TORVANE_TEST_CHANGED_SOURCE");
  if (!changed && source != NULL && strstr(to, OBJECTS_FOLDER) != NULL) {
    changed = 1;
    change_source(source);
  }
  return real_rename(from, to);
}
