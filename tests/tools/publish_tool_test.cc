// torvane-publish as an operator runs it: exit codes, the manifest it
// writes, and a refused release that writes nothing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/signature.h"
#include "tests/common/file_contents.h"
#include "tests/common/hex_bytes.h"
#include "tests/common/scratch_directory.h"
#include "tools/file_digest.h"
#include "updater/release/release_signature.h"

#ifndef _WIN32
#include <sys/wait.h>

namespace {

std::string inflate_all(const std::string &compressed) {
  z_stream stream{};
  // Inflates in one Z_FINISH call into a fixed 1 MiB buffer, so the whole text must fit in 1 << 20
  // bytes; a larger text stops short of Z_STREAM_END and fails the expectation.
  EXPECT_EQ(inflateInit2(&stream, 15 + 32), Z_OK);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef *>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  // total_out is the count of bytes actually produced, which trims the zero padding of the buffer.
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// Runs torvane-publish with |arguments|, after |environment| (VAR=value
// words, or nothing); what it prints goes to |*output| when given.
int publish(const std::string &arguments, std::string *output = nullptr, const std::string &environment = "") {
  scratch_directory out;
  const std::string printed = out.file("printed");
  // The environment words go before the program as shell assignments, and standard error is merged
  // into the same file; arguments are passed to the shell as they are, so callers wrap paths in
  // single quotes themselves.
  std::string command = environment + " " + PUBLISH_PATH + " " + arguments + " >'" + printed + "' 2>&1";
  int status = std::system(command.c_str());
  if (output != nullptr) {
    *output = read_file(printed);
  }
  // A run ended by a signal gives -1, which no test accepts as an exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs torvane-publish with |arguments| and keeps only what it prints on
// standard output, in |*output|.
int publish_standard_output(const std::string &arguments, std::string *output) {
  scratch_directory out;
  const std::string printed = out.file("printed");
  // Standard error goes to /dev/null, so only what the tool prints on standard output is compared.
  std::string command = std::string(PUBLISH_PATH) + " " + arguments + " >'" + printed + "' 2>/dev/null";
  int status = std::system(command.c_str());
  *output = read_file(printed);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace fs = std::filesystem;

TEST(publish_tool_test, lists_each_file_with_its_sha256_and_size_after_the_declarations) {
  scratch_directory dir;
  dir.write_file("abc.txt", "abc");
  std::filesystem::create_directory(dir.file("sub"));
  dir.write_file("sub/empty", "");
  // With only a directory and --serial, the manifest is written inside that directory as
  // manifest.lst.z.
  ASSERT_EQ(publish("--serial 7 '" + dir.path().string() + "'"), 0);
  // Each line is digest, size in bytes, then the path relative to the release; the folder sub
  // itself gets no line, only the file in it.
  EXPECT_EQ(inflate_all(read_file(dir.file("manifest.lst.z"))),
            "#torvane-hash sha256\n"
            "#torvane-serial 7\n"
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad 3 abc.txt\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 0 sub/empty\n");
  // Publishing again lists the same files, never the manifest itself.
  ASSERT_EQ(publish("--serial 8 '" + dir.path().string() + "'"), 0);
  // The second run finds the first run's manifest.lst.z in the directory and must leave it out of
  // the listing.
  std::string again = inflate_all(read_file(dir.file("manifest.lst.z")));
  EXPECT_EQ(again.find(" manifest.lst.z"), std::string::npos) << again;
  // Under another manifest name, the old manifest.lst.z is an ordinary release file and is listed,
  // while other.z is not.
  ASSERT_EQ(publish("--serial 9 --manifest other.z '" + dir.path().string() + "'"), 0);
  std::string other = inflate_all(read_file(dir.file("other.z")));
  EXPECT_EQ(other.find(" other.z"), std::string::npos) << other;
  EXPECT_NE(other.find(" manifest.lst.z\n"), std::string::npos) << other;
}

TEST(publish_tool_test, gzip_and_expiry_options) {
  scratch_directory dir;
  dir.write_file("a", "a");
  ASSERT_EQ(publish("--gzip --expires 30 '" + dir.path().string() + "'"), 0);
  std::string written = read_file(dir.file("manifest.lst.z"));
  // 0x1f is the first byte of every gzip stream, which tells --gzip output from the zlib default.
  EXPECT_EQ(static_cast<unsigned char>(written[0]), 0x1f);
  std::string text = inflate_all(written);
  // The leading newline makes sure the declaration starts a line of its own.
  EXPECT_NE(text.find("\n#torvane-expires "), std::string::npos) << text;
}

TEST(publish_tool_test, a_refused_release_writes_no_manifest) {
  scratch_directory dir;
  dir.write_file("good", "g");
  // A name beginning with a blank is refused; exit code 1 means refusal, and neither the manifest
  // nor its temporary file may be left behind.
  dir.write_file(" leading blank", "b");
  EXPECT_EQ(publish("'" + dir.path().string() + "'"), 1);
  EXPECT_FALSE(dir.exists("manifest.lst.z"));
  EXPECT_FALSE(dir.exists("manifest.lst.z.tmp"));
}

// 948 bytes in components that the file system takes: one more than the
// longest name whose line in the local manifest is read back whole.
std::string name_of_948_bytes() {
  // 144 bytes, then four times a 200-byte component and a slash: 144 + 4 * 201 = 948, with each
  // component short enough for the file system.
  std::string name = std::string(144, 'h');
  for (char c : {'d', 'e', 'f', 'g'}) {
    name = std::string(200, c) + "/" + name;
  }
  return name;
}

// Every name a launcher would refuse or could not keep on Windows is named,
// one line each, and no manifest is written; names a request can carry
// once encoded stay publishable.
TEST(publish_tool_test, every_name_a_launcher_would_refuse_is_named_and_nothing_is_written) {
  scratch_directory dir;
  // Data and data are distinct folders only on a case-sensitive file system, which the clash
  // expected below needs.
  std::filesystem::create_directories(dir.file("tmp"));
  std::filesystem::create_directories(dir.file("Data"));
  std::filesystem::create_directories(dir.file("data"));
  // Each name is paired with the reason the tool must print for it.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"update_manifest.lst", "the launcher keeps a file or folder of that name in every installation"},
      {"Update_Exclude.lst", "the launcher keeps a file or folder of that name in every installation"},
      {"torvane_updater_lock.tmp", "the launcher keeps a file or folder of that name in every installation"},
      {"tmp/evil.dat", "the launcher keeps a file or folder of that name in every installation"},
      {"a\rb.txt", "its name holds a carriage return"},
      {name_of_948_bytes(), "its line in the local manifest would be longer than 1023 characters"},
      {"COM\xC2\xB9", "unsafe name (reserved device name)"},
      {"lpt0.txt", "unsafe name (reserved device name)"},
      {"CONOUT$", "unsafe name (reserved device name)"},
      {"what?.txt", "unsafe name (character reserved by Windows)"},
      {"a|b.txt", "unsafe name (character reserved by Windows)"},
      {"a\x01.txt", "unsafe name (control character)"},
      {"trailing.", "unsafe name (dot or blank at the end of a component)"},
      {"Data/a.txt", "the same file on Windows as 'data/a.txt'"},
      {"data/a.txt", "the same file on Windows as 'Data/a.txt'"},
  };
  for (const auto &file : refused) {
    // For a name without a folder the parent is the release directory itself, which already
    // exists.
    std::filesystem::create_directories(std::filesystem::path(dir.file(file.first)).parent_path());
    dir.write_file(file.first, "x");
  }
  // Names with "%" and "#" must pass, since encoded they fit in a request.
  dir.write_file("100%.txt", "kept");
  dir.write_file("a#b.txt", "kept");
  std::string output;
  EXPECT_EQ(publish("'" + dir.path().string() + "'", &output), 1);
  EXPECT_FALSE(dir.exists("manifest.lst.z"));
  EXPECT_FALSE(dir.exists("manifest.lst.z.tmp"));
  for (auto file : refused) {
    std::string shown = file.first;
    // The tool shows a carriage return as \r and byte 1 as \x01; only the first occurrence is
    // replaced, which is enough because each name holds at most one.
    for (auto escape : {std::make_pair(std::string("\r"), std::string("\\r")),
                        std::make_pair(std::string("\x01"), std::string("\\x01"))}) {
      size_t at = shown.find(escape.first);
      if (at != std::string::npos) {
        shown.replace(at, escape.first.size(), escape.second);
      }
    }
    std::string line = "torvane-publish: cannot publish '" + shown + "': " + file.second + "\n";
    EXPECT_NE(output.find(line), std::string::npos) << line << output;
  }
  // Names that pass are not mentioned in the refusal output at all.
  EXPECT_EQ(output.find("100%.txt"), std::string::npos) << output;
  EXPECT_EQ(output.find("a#b.txt"), std::string::npos) << output;
  EXPECT_NE(output.find("release refused, no manifest written"), std::string::npos) << output;
  // Without them, the names with "%" and "#" are published.
  for (const auto &file : refused) {
    // Only the files go; the emptied folders stay, and folders alone give no manifest line.
    std::filesystem::remove(dir.file(file.first));
  }
  ASSERT_EQ(publish("'" + dir.path().string() + "'"), 0);
  std::string text = inflate_all(read_file(dir.file("manifest.lst.z")));
  EXPECT_NE(text.find(" 100%.txt\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" a#b.txt\n"), std::string::npos) << text;
}

// The longest validity the tool gives a release is a century of days; one
// day more is bad usage, and nothing is written.
TEST(publish_tool_test, expires_takes_36500_days_at_most) {
  constexpr int64_t LIMIT_DAYS = 36500;
  scratch_directory dir;
  dir.write_file("a", "a");
  const std::string release = "'" + dir.path().string() + "'";
  // A value one day over the limit is bad usage, exit code 2, and nothing is written.
  EXPECT_EQ(publish("--expires " + std::to_string(LIMIT_DAYS + 1) + " " + release), 2);
  EXPECT_FALSE(dir.exists("manifest.lst.z"));
  // The expiry comes from the tool's own clock, so the readings taken before and after the run
  // bracket it.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  ASSERT_EQ(publish("--expires " + std::to_string(LIMIT_DAYS) + " " + release), 0);
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  const std::string text = inflate_all(read_file(dir.file("manifest.lst.z")));
  const std::string declaration = "\n#torvane-expires ";
  size_t at = text.find(declaration);
  ASSERT_NE(at, std::string::npos) << text;
  // stoll stops at the newline that ends the declaration.
  const int64_t expires = std::stoll(text.substr(at + declaration.size()));
  // 36500 days of 86400 seconds is 3153600000 seconds, more than 32 bits can hold as a signed
  // value, hence int64_t.
  EXPECT_GE(expires, before + LIMIT_DAYS * 86400);
  EXPECT_LE(expires, after + LIMIT_DAYS * 86400);
}

TEST(publish_tool_test, a_link_that_leads_outside_the_release_refuses_it_and_is_named) {
  scratch_directory base;
  fs::create_directory(base.file("release"));
  base.write_file("release.key", "the signing key");
  base.write_file("release/game.dat", "game");
  std::error_code error;
  // The path is relative to the link's folder, so it leads from release/ to the key beside it; the
  // error_code overload reports a failure to make the link instead of throwing.
  fs::create_symlink("../release.key", base.file("release/notes.txt"), error);
  ASSERT_FALSE(error) << error.message();
  std::string printed;
  EXPECT_EQ(publish("'" + base.file("release") + "'", &printed), 1);
  EXPECT_NE(printed.find("torvane-publish: cannot publish 'notes.txt': it is a link that leads outside the release "
                         "directory\n"),
            std::string::npos)
      << printed;
  EXPECT_FALSE(fs::exists(base.file("release/manifest.lst.z")));
}

// Links planted under the names that the manifest and its signature are
// written under first: the files they lead to stay as they were.
TEST(publish_tool_test, links_planted_under_the_temporary_names_are_not_written_through) {
  scratch_directory base;
  fs::create_directory(base.file("release"));
  base.write_file("release/game.dat", "game");
  base.write_file("victim", "victim's bytes");
  const std::string key = base.file("release.key");
  // --make-key writes the private key and a .pub file beside it, which signature_fits reads later.
  ASSERT_EQ(publish("--make-key '" + key + "'"), 0);
  // Both temporary names lead out to the same victim file before the signed publish runs.
  for (const char *name : {"release/manifest.lst.z.tmp", "release/manifest.lst.z.sig.tmp"}) {
    std::error_code error;
    fs::create_symlink("../victim", base.file(name), error);
    ASSERT_FALSE(error) << error.message();
  }
  ASSERT_EQ(publish("--sign '" + key + "' '" + base.file("release") + "'"), 0);
  EXPECT_EQ(read_file(base.file("victim")), "victim's bytes");
  for (const char *name : {"release/manifest.lst.z", "release/manifest.lst.z.sig"}) {
    // symlink_status does not follow links, so this checks that the final names are regular files
    // and not the planted links.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(base.file(name)))) << name;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(base.file("release/manifest.lst.z.tmp"))));
  EXPECT_NE(inflate_all(read_file(base.file("release/manifest.lst.z"))).find(" 4 game.dat\n"), std::string::npos);
}

// Whether the signature file beside |manifest| holds a valid signature of
// |content| under the public key in |public_key_file|.
bool signature_fits(const std::string &manifest, const std::string &content, const std::string &public_key_file) {
  // The public key file starts with the key in hex, two characters per byte; only that prefix is
  // decoded.
  bytes public_key = from_hex(read_file(public_key_file).substr(0, 2 * PLATFORM_P256_PUBLIC_KEY_LEN));
  std::string text = read_file(manifest + OVU_SIGNATURE_SUFFIX);
  unsigned char signature[OVU_SIGNATURE_LEN];
  // A wrong key size or an unparsable signature file is a non-fatal test failure, and the
  // signature counts as not fitting.
  if (public_key.size() != static_cast<size_t>(PLATFORM_P256_PUBLIC_KEY_LEN) ||
      !parse_release_signature(text.data(), static_cast<int32_t>(text.size()), signature)) {
    ADD_FAILURE() << "no key or no signature: " << text;
    return false;
  }
  // The digest is taken over the exact bytes given, so a swapped manifest yields a different
  // digest.
  qarn_sha256_context context;
  qarn_sha256_init(&context);
  qarn_sha256_update(&context, content.data(), content.size());
  unsigned char digest[QARN_SHA256_DIGEST_LEN];
  qarn_sha256_final(&context, digest);
  // Only a return of 1 counts as a valid signature.
  return platform_p256_verify_digest(public_key.data(), digest, signature) == 1;
}

// Someone who can write the release directory replaces the manifest right
// after it was put in place (manifest_swap.c). The signature is still that
// of the bytes the publisher wrote, so launchers refuse the swapped ones.
TEST(publish_tool_test, signs_the_manifest_as_written_even_when_it_is_replaced_at_once) {
  scratch_directory base;
  fs::create_directory(base.file("release"));
  base.write_file("release/game.dat", "game");
  const std::string key = base.file("release.key");
  ASSERT_EQ(publish("--make-key '" + key + "'"), 0);
  // The swapping library is loaded through LD_PRELOAD; verify_asan_link_order=0 keeps
  // AddressSanitizer from refusing to start when a preloaded library comes before its runtime.
  const std::string swap = std::string("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD='") + MANIFEST_SWAP_PATH + "'";
  std::string printed;
  ASSERT_EQ(publish("--sign '" + key + "' '" + base.file("release") + "'", &printed, swap), 0) << printed;
  const std::string manifest = base.file("release/manifest.lst.z");
  // The preloaded library keeps the bytes the publisher wrote beside the manifest as .as_written;
  // a missing file means no swap took place.
  const std::string written = read_file(manifest + ".as_written");
  ASSERT_NE(written, MISSING_FILE_CONTENT) << "the manifest was not swapped";
  const std::string swapped = read_file(manifest);
  ASSERT_NE(swapped, written);
  EXPECT_NE(inflate_all(written).find(" 4 game.dat\n"), std::string::npos);
  EXPECT_TRUE(signature_fits(manifest, written, key + ".pub"));
  EXPECT_FALSE(signature_fits(manifest, swapped, key + ".pub"));
}

// Help asked for is no bad usage: it goes to standard output (a pager or
// grep gets it) and the exit code is 0, wherever --help stands.
TEST(publish_tool_test, help_goes_to_standard_output_and_exits_with_0) {
  scratch_directory dir;
  // --help wins wherever it stands, even after an unknown option or beside a directory.
  for (const char *arguments : {"--help", "--gzip --help", "--help DIR", "--bogus --help"}) {
    std::string output;
    EXPECT_EQ(publish_standard_output(arguments, &output), 0) << arguments;
    // rfind at position 0 checks that the output starts with the usage line.
    EXPECT_EQ(output.rfind("Usage: torvane-publish [--manifest NAME]", 0), 0u) << arguments << ": " << output;
    EXPECT_NE(output.find("Usage: torvane-publish --help\n"), std::string::npos) << arguments;
  }
  std::string output;
  // An unknown option alone is bad usage, and nothing reaches standard output.
  EXPECT_EQ(publish_standard_output("--bogus", &output), 2);
  EXPECT_EQ(output, "") << "bad usage printed its usage to standard output";
}

TEST(publish_tool_test, bad_usage_exits_with_2) {
  scratch_directory dir;
  // No arguments, --serial without a value, a serial that is not a number, an expiry over the
  // limit, an unknown option, and two directories are each bad usage.
  for (const char *arguments : {"", "--serial", "--serial x DIR", "--expires 99999999 DIR", "--bogus DIR", "a b"}) {
    EXPECT_EQ(publish(arguments), 2) << arguments;
  }
}

}  // namespace
#endif
