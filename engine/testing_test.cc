/*
 * Gives tests a scratch folder, writes and reads back file trees below it, runs shell commands and
 * builds small ZIP archives in memory. A path put into a command line goes through shell_quote()
 * first, since run_command() hands its text to the shell unchanged.
 */
#include "testing.h"

#include <libdeflate.h>

#include <cstdio>
#include <filesystem>

#include "files.h"
#include "scratch.h"
#include "zip_format.h"

namespace updateToQuelmira2 {

TestDir::TestDir() : path(make_scratch_dir()) {}

TestDir::~TestDir() {
  // With an error code remove_all() reports a failed removal instead of throwing, which in a
  // destructor would end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void put_file(const std::string& root, const std::string& relative, const std::string& data) {
  const std::string path = root + "/" + relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  overwrite_file(path, data);
}

std::map<std::string, std::string> read_tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  walk_files(root, [&](const std::string& path, const std::string& relative) {
    tree[relative] = read_file(path);
  });
  return tree;
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string reopened: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int run_command(const std::string& command, std::string& output) {
  output.clear();
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  // Reads until end of file before pclose(), as closing the pipe early could kill a command still
  // writing.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  return pclose(pipe);
}

std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string locals, central;
  for (const auto& [name, data] : entries) {
    const uint32_t crc = libdeflate_crc32(0, data.data(), data.size());
    std::string fields;  // version .. name length, shared by both headers
    append_le16(fields, 0);  // flags
    append_le16(fields, kMethodStored);
    append_le32(fields, 0);  // time and date
    append_le32(fields, crc);
    append_le32(fields, static_cast<uint32_t>(data.size()));
    append_le32(fields, static_cast<uint32_t>(data.size()));
    append_le16(fields, static_cast<uint16_t>(name.size()));
    append_le16(fields, 0);  // extra
    append_le32(central, kCentralHeaderSignature);
    append_le16(central, 20);
    append_le16(central, 20);
    central += fields;
    append_le32(central, 0);  // comment, disk
    append_le16(central, 0);
    append_le32(central, 0);  // attributes
    // Taken before this entry's local header is appended, so it is where that header starts: after
    // a first entry "a" with 5 bytes of data, the second gets 30 + 1 + 5 = 36.
    append_le32(central, static_cast<uint32_t>(locals.size()));
    central += name;
    append_le32(locals, kLocalHeaderSignature);
    append_le16(locals, 20);
    locals += fields + name + data;
  }
  std::string end;
  append_le32(end, kEndSignature);
  append_le32(end, 0);
  append_le16(end, static_cast<uint16_t>(entries.size()));
  append_le16(end, static_cast<uint16_t>(entries.size()));
  append_le32(end, static_cast<uint32_t>(central.size()));
  // The central directory follows the local entries directly, so their total length is its offset.
  append_le32(end, static_cast<uint32_t>(locals.size()));
  append_le16(end, 0);
  return locals + central + end;
}

}  // namespace updateToQuelmira2
