// The path helpers of scripts/install.sh, run by bash as the script runs them:
// the settings it prints name the installed server in a JSON string, and the
// prefix it installs into is the folder it checked.
#include "json/value.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace kelvo::test {
namespace {

const std::string kPaths = std::string(KELVO_SCRIPTS) + "/paths.sh";

TEST(InstallScript, APathBecomesTheJsonStringOfExactlyThatPath) {
  const std::string paths[] = {
      "/Users/me/.local/bin/kelvo-mcp",
      "/tmp/a\tb/bin/kelvo-mcp",
      "/tmp/line\nfeed/bin/kelvo-mcp",
      "/tmp/ends in a line feed\n",
      "/tmp/\"quoted\" and back\\slashed\\",
      "/tmp/\b\f\r",
      std::string("/tmp/\x01\x1b\x1f\x7f"),
      "/Users/홍길동/앱 폴더/bin/kelvo-mcp",
      "/tmp/%s %04x $(echo no) `echo no` $HOME -n \\u0041",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    Finished run = runCommand({"/bin/bash", "-c", ". \"$1\" && json_string_content \"$2\"", "bash", kPaths, path});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (unsigned char byte : run.out) EXPECT_GE(byte, 0x20) << "a raw control character in " << run.out;
    json::Value decoded = parse("[\"" + run.out + "\"]");
    if (!decoded.is_array() || decoded.as_array().size() != 1 || !decoded.as_array()[0].is_string()) {
      ADD_FAILURE() << "not one JSON string: " << run.out;
      continue;
    }
    EXPECT_EQ(std::string(decoded.as_array()[0].as_string()), path) << run.out;
  }
}

TEST(InstallScript, ARelativePrefixIsTheFolderHereWhateverCdpathSays) {
  TempDir dir;
  const std::string here = dir.file("here"), elsewhere = dir.file("elsewhere");
  const std::string names[] = {"prefix", "-", "ends in a line feed\n", "a\tb"};
  for (const std::string& folder : {here, elsewhere}) {
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string& name : names) ASSERT_EQ(mkdir((folder + "/" + name).c_str(), 0700), 0) << name;
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Finished run = runCommand(
        {"/bin/bash", "-c", "cd \"$1\" && . \"$2\" && absolute_folder \"$3\" && printf '%s' \"$folder_path\"", "bash",
         here, kPaths, name},
        20000, baseEnvironment({{"CDPATH", elsewhere}}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, here + "/" + name);
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace kelvo::test
