// What the tests of torvane-publish --store share: running the publisher,
// reading what a store serves, and the trees to compare. POSIX only, as
// the other tests that run the publisher as a process.
#ifndef TORVANE_TESTS_TOOLS_STORE_TEST_SUPPORT_H
#define TORVANE_TESTS_TOOLS_STORE_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/signature.h"
#include "support/sha256.h"
#include "tests/common/file_contents.h"
#include "tests/common/hex_bytes.h"
#include "tests/common/scratch_directory.h"
#include "updater/release/release_signature.h"

namespace store_test {

namespace fs = std::filesystem;

constexpr char MANIFEST[] = "manifest.lst.z";
// The window of the inflated text read back: far more than any test's.
constexpr size_t INFLATED_MAX_LEN = 16 << 20;

// name -> bytes of the regular files of a tree; links as "-> target".
using tree = std::map<std::string, std::string>;

// run_publish runs torvane-publish with |arguments| after |environment|
// (VAR=value words, or nothing); what it prints goes to |*output|.
inline int run_publish(const std::string &arguments, std::string *output = nullptr,
                       const std::string &environment = "") {
  const std::string printed = testing::TempDir() + "/torvane_store_printed_" + std::to_string(getpid());
  std::string command = environment + " " + PUBLISH_PATH + " " + arguments + " >'" + printed + "' 2>&1";
  int status = std::system(command.c_str());
  if (output != nullptr) {
    *output = read_file(printed);
  }
  std::remove(printed.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string shell_quoted(const std::string &path) { return "'" + path + "'"; }

inline std::string inflate_text(const std::string &compressed) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 32), Z_OK);
  std::string out(INFLATED_MAX_LEN, '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef *>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

inline std::string sha256_hex(const std::string &bytes) {
  qarn_sha256_context context;
  qarn_sha256_init(&context);
  qarn_sha256_update(&context, bytes.data(), bytes.size());
  unsigned char digest[QARN_SHA256_DIGEST_LEN];
  qarn_sha256_final(&context, digest);
  return to_hex(digest, sizeof(digest));
}

// Every file and link under |root|, by relative name, but those under the
// folders |left_out| (first components).
inline tree tree_of(const std::string &root, const std::set<std::string> &left_out = {}) {
  tree found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().lexically_relative(root).generic_string();
    if (left_out.count(name.substr(0, name.find('/'))) != 0) {
      if (it->is_directory() && !it->is_symlink()) {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (it->is_symlink()) {
      found[name] = "-> " + fs::read_symlink(it->path()).generic_string();
    } else if (it->is_regular_file()) {
      found[name] = read_file(it->path().string());
    }
  }
  return found;
}

// What a store serves and keeps, its private folder left out.
inline tree store_snapshot(const std::string &out) { return tree_of(out, {".torvane-store"}); }

// The name tree of a store: its files by name, the store's own left out.
inline tree name_tree_of(const std::string &out) {
  return tree_of(out, {"objects", "releases", ".torvane-store", MANIFEST, std::string(MANIFEST) + ".sig"});
}

// The served manifest's text.
inline std::string served_manifest_text(const std::string &out) {
  return inflate_text(read_file(out + "/" + MANIFEST));
}

// The hashes that a manifest text names.
inline std::set<std::string> hashes_in(const std::string &text) {
  std::set<std::string> hashes;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != '#') {
      hashes.insert(line.substr(0, 64));
    }
  }
  return hashes;
}

// The objects in a store, by name, each checked against its bytes.
inline std::set<std::string> objects_of(const std::string &out) {
  std::set<std::string> names;
  for (const auto &object : tree_of(out + "/objects")) {
    std::string hash = object.first.substr(object.first.find('/') + 1);
    EXPECT_EQ(object.first.substr(0, 2) + "/" + hash, object.first);
    EXPECT_EQ(sha256_hex(object.second), hash) << object.first;
    names.insert(hash);
  }
  return names;
}

// Whether the served signature is a valid signature of the served
// manifest's bytes under the public key in |public_key_file|.
inline bool signature_matches(const std::string &out, const std::string &public_key_file) {
  bytes public_key = from_hex(read_file(public_key_file).substr(0, 2 * PLATFORM_P256_PUBLIC_KEY_LEN));
  std::string text = read_file(out + "/" + MANIFEST + OVU_SIGNATURE_SUFFIX);
  unsigned char signature[OVU_SIGNATURE_LEN];
  if (public_key.size() != static_cast<size_t>(PLATFORM_P256_PUBLIC_KEY_LEN) ||
      !parse_release_signature(text.data(), static_cast<int32_t>(text.size()), signature)) {
    return false;
  }
  std::string manifest = read_file(out + "/" + MANIFEST);
  qarn_sha256_context context;
  qarn_sha256_init(&context);
  qarn_sha256_update(&context, manifest.data(), manifest.size());
  unsigned char digest[QARN_SHA256_DIGEST_LEN];
  qarn_sha256_final(&context, digest);
  return platform_p256_verify_digest(public_key.data(), digest, signature) == 1;
}

// write_tree makes |root| hold exactly |files| (name -> bytes).
inline void write_tree(const std::string &root, const tree &files) {
  std::error_code error;
  fs::remove_all(root, error);
  fs::create_directories(root);
  for (const auto &file : files) {
    fs::create_directories(fs::path(root + "/" + file.first).parent_path());
    write_file(root + "/" + file.first, file.second);
  }
}

}  // namespace store_test

#endif
