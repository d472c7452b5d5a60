#include "launcher/launcher_main_flow.h"

#include <cstdio>
#include <cstring>

#include "launcher/built_in_configuration.h"
#include "launcher/game_start.h"
#include "launcher/launcher_flags.h"
#include "launcher/release_key.h"
#include "support/diagnostics.h"
#include "support/process_control.h"

namespace {

void print_lines(const char *const lines[], size_t count) {
  for (size_t i = 0; i < count; i++) {
    std::printf("%s", lines[i]);
  }
  std::fflush(stdout);
}

template <size_t N>
void print_lines(const char *const (&lines)[N]) {
  print_lines(lines, N);
}

void print_product_line() {
  print_lines({"This program updates and runs the STABLE version of Torvane.\n"});
}

void print_lock_refused() {
  print_lines({"\n", "Sorry, it looks like there's a Torvane update already\n",
               "running.  Please wait until it's finished and try again.\n", "\n",
               "Press return to exit.\n"});
}

void print_damaged_client() {
  print_lines({"Error - the main file, 'BRUXclient.exe', appears to be damaged.\n",
               "I'll try to fix it next time you start the game.  Please restart now.\n", "\n",
               "If this problem persists, please contact the game developers.\n"});
}

void print_give_up() {
  print_lines({"Unable to download updates.  Please try again later.\n", "\n",
               "Is there another copy of Torvane already running?\n",
               "This can cause updates to fail.\n", "\n"});
}

// Says which files the last attempt left behind, and why, so that a file
// the server keeps failing is not taken for another copy running.
void print_files_left(const ovu_update_stats &stats) {
  int failed_downloads = stats.failed_download_file_count;
  int failed_saves = stats.failed_save_file_count;
  if (failed_downloads == 1) {
    std::printf("One file could not be downloaded from the update server.\n");
  } else if (failed_downloads > 1) {
    std::printf("%d files could not be downloaded from the update server.\n", failed_downloads);
  }
  if (failed_saves == 1) {
    std::printf("One file could not be written into the game's folder.\n");
  } else if (failed_saves > 1) {
    std::printf("%d files could not be written into the game's folder.\n", failed_saves);
  }
  std::printf("If this keeps happening, please contact the game developers.\n");
  std::fflush(stdout);
}

void print_final_prompt() { print_lines({"\n", "Press return to exit.\n"}); }

// Each attempt starts from a zeroed record, so the counts cover only that
// attempt.
int run_one_update(const launcher_services &services, ovu_update_stats *stats, launcher_update_cause *cause) {
  std::memset(stats, 0, sizeof(*stats));
  *cause = launcher_update_cause();
  int result = services.update(services.configuration, LAUNCHER_MANIFEST_FILE, LAUNCHER_EXCLUDE_FILE,
                               LAUNCHER_TEMPORARY_FILE, stats, nullptr, cause);
  // A repair checks every file once; the attempts after it fetch what it
  // found, which is no longer recorded as installed.
  g_launcher_flags.repair = 0;
  return result;
}

// Runs up to MAX_UPDATE_ATTEMPTS update attempts and, when they succeed or
// none could update, the game start. Returns only when the game did not
// start.
void run_update_attempts(const launcher_services &services) {
  ovu_update_stats stats;
  launcher_update_cause cause;
  int attempt = 1;
  int result = run_one_update(services, &stats, &cause);
  for (;;) {
    if (result == 0) {
      print_not_updated(cause);
      services.wait_for_return();
      services.start_game(LAUNCHER_GAME_IMAGE);
      print_unable_to_start(cause);
      return;
    }
    int expected = stats.expected_download_file_count;
    int saved = stats.successfully_saved_file_count;
    if (expected != 0) {
      std::printf("%d/%d files successfully updated.\n", saved, expected);
      std::fflush(stdout);
    }
    if (saved == expected) {
      qarn_release_instance_lock();
      services.start_game(LAUNCHER_GAME_IMAGE);
      print_damaged_client();
      return;
    }
    attempt++;
    if (attempt > MAX_UPDATE_ATTEMPTS) {
      print_give_up();
      print_files_left(stats);
      return;
    }
    std::printf("Some files not updated.  Trying again, attempt %d out of %d.\n", attempt,
                MAX_UPDATE_ATTEMPTS);
    std::fflush(stdout);
    services.sleep_ms(RETRY_PAUSE_MS);
    result = run_one_update(services, &stats, &cause);
  }
}

}  // namespace

launcher_services launcher_default_services() {
  launcher_services services;
  services.update = run_update;
  services.sleep_ms = qarn_sleep_ms;
  services.start_game = start_game;
  services.wait_for_return = wait_for_return;
  services.lock_name = LAUNCHER_LOCK_NAME;
  services.configuration = g_built_in_configuration;
  services.release_key = g_built_in_release_key;
  return services;
}

int launcher_main(int argc, char **argv, const launcher_services &services) {
  qarn_set_console_title(LAUNCHER_CONSOLE_TITLE);
  if (!parse_options(argc, argv)) {
    print_product_line();
    return g_launcher_flags.help_asked ? LAUNCHER_EXIT_HELP : LAUNCHER_EXIT_FAILURE;
  }
  if (!g_launcher_flags.verbose) {
    qarn_set_diagnostic_mask(QARN_MASK_QUIET);
  }
  if (!qarn_acquire_instance_lock(services.lock_name)) {
    print_lock_refused();
    services.wait_for_return();
    return LAUNCHER_EXIT_FAILURE;
  }
  g_launcher_release_key = services.release_key;
  run_update_attempts(services);
  // Whatever the attempts did, the game did not start: a script that
  // runs the launcher must not take that for success.
  qarn_release_instance_lock();
  print_final_prompt();
  services.wait_for_return();
  return LAUNCHER_EXIT_FAILURE;
}

void wait_for_return() {
  std::fflush(nullptr);
  std::fgetc(stdin);
}
