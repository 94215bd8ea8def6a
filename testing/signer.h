// A minisign key pair made for one test with the minisign tool, and
// signatures of test files made with it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

#include "app/disk.h"
#include "platform/process.h"
#include "testing/fixture.h"

namespace tarn::fake {

class Signer {
 public:
  Signer() {
    auto r = process::run(tool({"-G", "-W", "-p", pub_path(), "-s", key_path()}));
    if (!r.ok() || !r->exit.success()) {
      ADD_FAILURE() << "minisign -G: " << (r.ok() ? r->err : r.error());
      return;
    }
    public_file = disk::read_file(pub_path()).ok() ? *disk::read_file(pub_path()) : "";
    auto lines = disk::split_lines(public_file);
    if (lines.size() >= 2) public_line = std::string(lines[1]);
  }

  // The text of the .minisig file for `data`; `legacy` signs the file itself
  // rather than its hash.
  std::string sign(std::string_view data, bool legacy = false, const std::string& comment = "test release") {
    std::string file = (dir_ / "signed").string();
    std::ofstream(file, std::ios::binary) << data;
    std::vector<std::string> args = {"-S", "-s", key_path(), "-m", file, "-t", comment};
    if (legacy) args.push_back("-l");
    auto r = process::run(tool(args));
    if (!r.ok() || !r->exit.success()) {
      ADD_FAILURE() << "minisign -S: " << (r.ok() ? r->err : r.error());
      return "";
    }
    auto sig = disk::read_file(file + ".minisig");
    return sig.ok() ? *sig : "";
  }

  std::string public_file;  // the whole .pub file
  std::string public_line;  // its key line

 private:
  std::string pub_path() const { return (dir_ / "key.pub").string(); }
  std::string key_path() const { return (dir_ / "key.sec").string(); }
  static process::Spec tool(std::vector<std::string> args) {
    process::Spec s;
    s.argv = {"minisign"};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    return s;
  }
  fixture::TempDir dir_;
};

}  // namespace tarn::fake
