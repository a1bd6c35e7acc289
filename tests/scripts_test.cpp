// The scripts' own footing, run by bash as a user runs them: the lock of a
// build folder that cannot be made stops set-up with a message that names the
// folder (waiting for it would never end), and every script finds its
// checkout whatever CDPATH says.
#include "support/harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kelvo::test {
namespace {

const std::string kScripts = KELVO_SCRIPTS;
const std::string kCheckout = kScripts + "/..";
/// A CDPATH that holds ".": with it, `cd scripts/..` prints the folder it goes
/// to, which a script that reads its checkout's path from `cd ... && pwd`
/// would take as a second line of that path.
const std::string kCdpath = ".:/tmp";

/// A folder that this user can list but not add to: its write bits off, or for
/// root, whom they do not stop, the immutable flag (chattr +i) where the
/// system has it. Undone when it goes.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::string path) : path_(std::move(path)) {
    if (mkdir(path_.c_str(), 0700) != 0) {
      why_ = std::strerror(errno);
    } else if (geteuid() != 0) {
      if (chmod(path_.c_str(), 0500) != 0) why_ = std::strerror(errno);
    } else if (runCommand({"/bin/sh", "-c", "chattr +i \"$0\" 2>&1", path_}).exitCode == 0) {
      immutable_ = true;
    } else {
      why_ = "root writes any folder, and chattr +i does not work here";
    }
  }
  ~UnwritableFolder() {
    if (immutable_) runCommand({"/bin/sh", "-c", "chattr -i \"$0\"", path_});
    chmod(path_.c_str(), 0700);
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

  /// Why the folder could not be made so; "" when it is.
  const std::string& whyNot() const { return why_; }

 private:
  std::string path_, why_;
  bool immutable_ = false;
};

/// `command` (a script of scripts/ and its arguments) run in the checkout as
/// `scripts/NAME.sh ...`, with CDPATH set and `extra` in the environment.
Finished runScript(std::vector<std::string> command, std::map<std::string, std::string> extra = {}) {
  command.insert(command.begin(), {"/bin/bash", "-c", "cd -- \"$1\" && shift && exec \"$@\"", "bash", kCheckout});
  extra.emplace("CDPATH", kCdpath);
  return runCommand(std::move(command), 120000, baseEnvironment(std::move(extra)));
}

TEST(SetupLock, ALockFolderThatCannotBeMadeStopsWithTheBuildFolderNamed) {
  TempDir dir;
  writeFile(dir.file("file"), "");
  UnwritableFolder unwritable(dir.file("unwritable"));
  struct Case {
    const char* name;
    std::string folder;  // the build folder; its lock is FOLDER/kelvo-setup.lock
    std::string skippedBecause;
  };
  writeFile(dir.file("taken"), "");
  ASSERT_EQ(mkdir(dir.file("in-the-way").c_str(), 0700), 0);
  writeFile(dir.file("in-the-way/kelvo-setup.lock"), "not ours");
  const Case cases[] = {
      {"a folder this user cannot write", dir.file("unwritable"), unwritable.whyNot()},
      {"a regular file on the way", dir.file("file"), ""},
      {"a regular file where the lock goes", dir.file("in-the-way"), ""},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.skippedBecause.empty()) {
      skipped += std::string(" ") + c.name + ": " + c.skippedBecause + ".";
      continue;
    }
    Finished run = runCommand({"/bin/bash", "-c", ". \"$1/packages.sh\" && . \"$1/lock.sh\" && take_lock \"$2\"",
                               "bash", kScripts, c.folder + "/kelvo-setup.lock"},
                              30000);
    EXPECT_EQ(run.exitCode, 1) << "-1: it still waited after 30 s. " << run.err;
    EXPECT_NE(run.err.find("cannot lock the build folder " + c.folder + ": "), std::string::npos) << run.err;
  }
  EXPECT_EQ(readFile(dir.file("in-the-way/kelvo-setup.lock")), "not ours");
  if (!skipped.empty()) GTEST_SKIP() << "the other rows passed; skipped:" << skipped;
}

TEST(Scripts, FindTheirCheckoutWhateverCdpathSaysAndStopAtABuildFolderTheyCannotLock) {
  TempDir dir;
  const std::string build = dir.file("build"), prefix = dir.file("prefix");
  ASSERT_EQ(mkdir(build.c_str(), 0700), 0);
  writeFile(build + "/kelvo-setup.lock", "");
  const std::string locked = "cannot lock the build folder " + build + ": ";
  struct Case {
    std::vector<std::string> command;
    std::map<std::string, std::string> env;
    int exitCode;
    std::string errPart;
  };
  const Case cases[] = {
      {{"scripts/run.sh"}, {{"KELVO_MCP_STANDIN", "2"}}, 2, "KELVO_MCP_STANDIN is 1 (always the stand-in), 0"},
      {{"scripts/sanitize.sh", "neither"}, {}, 2, "unknown pass 'neither'"},
      {{"scripts/install.sh", "--help"}, {}, 0, ""},
      {{"scripts/run.sh"}, {{"KELVO_BUILD_DIR", build}}, 1, locked},
      {{"scripts/test.sh"}, {{"KELVO_BUILD_DIR", build}}, 1, locked},
      {{"scripts/install.sh", prefix}, {{"KELVO_INSTALL_BUILD_DIR", build}}, 1, locked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0] + (c.env.empty() ? "" : " with " + c.env.begin()->first + "=" + c.env.begin()->second));
    Finished run = runScript(c.command, c.env);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.errPart), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("No such file"), std::string::npos) << run.err;
  }
}

TEST(FormatCheck, FailsOnAnUnformattedFileAndFixFormatsIt) {
  if (!exists(kCheckout + "/tools/clang-format/node_modules/.bin/clang-format"))
    GTEST_SKIP() << "the pinned clang-format is not installed: scripts/format-check.sh installs it";
  TempDir dir;
  const std::string good = dir.file("good.cpp"), bad = dir.file("bad.cpp");
  const std::string formatted = "int main() { return 0; }\n";
  writeFile(good, formatted);
  writeFile(bad, "int  main( ){\nreturn 0;}\n");
  struct Case {
    std::vector<std::string> command;
    int exitCode;
    std::string errPart;
  };
  const Case cases[] = {
      {{"scripts/format-check.sh", good}, 0, "1 file(s) formatted as .clang-format says"},
      {{"scripts/format-check.sh", good, bad}, 1, "NOT FORMATTED: 1 of 2 file(s): " + bad + "\n"},
      {{"scripts/format-check.sh", "--fix", bad}, 0, "1 file(s) now formatted"},
      {{"scripts/format-check.sh", good, bad}, 0, "2 file(s) formatted as .clang-format says"},
      {{"scripts/format-check.sh", dir.file("missing.cpp")}, 2, "no file " + dir.file("missing.cpp")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.back());
    Finished run = runScript(c.command);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.errPart), std::string::npos) << run.err;
  }
  EXPECT_EQ(readFile(bad), formatted);
  EXPECT_EQ(readFile(good), formatted);
}

}  // namespace
}  // namespace kelvo::test
