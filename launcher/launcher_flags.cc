/*
 * Command-line parsing for the launcher. parse_options records argv[0] and passes each later
 * argument to apply_option. apply_option either sets one field of g_launcher_flags or prints the
 * usage text and tells the loop to stop.
 */
#include "launcher/launcher_flags.h"

#include <cstdio>

#include "support/text_scan.h"

// Zero-initialised, so every flag starts off and program_path starts null.
launcher_flags g_launcher_flags = {};

namespace {

enum option_outcome {
  OPTION_GO_ON,
  OPTION_STOP,
};

// OPTION_STOP is returned only after the usage text has been printed.
option_outcome apply_option(const char *argument) {
  if (word_equal_nocase(argument, "-h")) {
    print_usage(g_launcher_flags.program_path);
    return OPTION_STOP;
  }
  // The spelling that scripts and packagers try first; unlike -h, asking
  // for help this way is no failure.
  if (word_equal_nocase(argument, "--help")) {
    g_launcher_flags.help_asked = 1;
    print_usage(g_launcher_flags.program_path);
    return OPTION_STOP;
  }
  if (word_equal_nocase(argument, "-q")) {
    g_launcher_flags.quiet = 1;
  } else if (word_equal_nocase(argument, "-v")) {
    g_launcher_flags.verbose = 1;
  } else if (word_equal_nocase(argument, "-a")) {
    g_launcher_flags.admin_mode = 1;
  } else if (word_equal_nocase(argument, "-r")) {
    g_launcher_flags.repair = 1;
  } else {
    // An unknown option leaves help_asked at 0, so the caller treats the stop as a failure.
    std::printf("Sorry, unknown option.\n");
    std::printf("\n");
    print_usage(g_launcher_flags.program_path);
    return OPTION_STOP;
  }
  return OPTION_GO_ON;
}

}  // namespace

int parse_options(int argc, char **argv) {
  // With no argument vector, program_path is null and the run goes on with the default flags.
  if (argc <= 0 || argv == nullptr) {
    g_launcher_flags.program_path = nullptr;
    return 1;
  }
  g_launcher_flags.program_path = argv[0];
  // The loop also stops at the first null entry, even when argc counts more arguments.
  for (int i = 1; i < argc && argv[i] != nullptr; i++) {
    if (apply_option(argv[i]) == OPTION_STOP) {
      return 0;
    }
  }
  return 1;
}

void print_usage(const char *program_path) {
  const char *path = program_path != nullptr ? program_path : "(null)";
  std::printf("Usage:  %s [-h]       - this help\n", path);
  std::printf("Usage:  %s [-v]       - be more verbose\n", path);
  std::printf("Usage:  %s [-q]       - don't display certain startup messages\n", path);
  std::printf("Usage:  %s [-a]       - run with admin permissions\n", path);
  std::printf("Usage:  %s [-r]       - check every game file and repair damaged ones\n", path);
  std::printf("\n");
}
