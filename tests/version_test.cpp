// The version is written once, in CMakeLists.txt: scripts/version.sh prints
// the one CMake has, and the newest section of the changelog, the release
// notes, names it.
#include "support/harness.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::test {
namespace {

const std::string kVersionScript = std::string(KELVO_SCRIPTS) + "/version.sh";
const std::string kVersion = KELVO_PROJECT_VERSION;

TEST(Version, TheScriptsTakeTheVersionThatCMakeHas) {
  Finished run = runCommand({"/bin/bash", kVersionScript});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, kVersion + "\n");
  EXPECT_EQ(run.err, "");
}

TEST(Version, TheNewestSectionOfTheChangelogNamesIt) {
  Finished run = runCommand({"/bin/bash", kVersionScript, "notes"});
  EXPECT_EQ(run.exitCode, 0) << "CHANGELOG.md: " << run.err;
  EXPECT_NE(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST(Version, TheNotesAreTheSectionOfTheVersionOrAFailure) {
  const std::string heading = "## [" + kVersion + "] - 2027-01-04\n";
  struct Case {
    const char* what;
    std::string changelog;
    int exitCode;
    std::string notes;
  };
  const Case cases[] = {
      {"the newest section, without its heading and the blank lines around it",
       "# Changelog\n\nIntro.\n\n" + heading + "\n### Added\n\n- One thing.\n\n## [0.9.0] - 2026-12-01\n\n- Older.\n",
       0, "### Added\n\n- One thing.\n"},
      {"an [Unreleased] section is passed over",
       "# Changelog\n\n## [Unreleased]\n\n- Not yet.\n\n" + heading + "- Released.\n", 0, "- Released.\n"},
      {"the link definitions at the end are no part of the last section",
       "# Changelog\n\n" + heading + "- Released.\n\n[" + kVersion + "]: https://example.invalid/v" + kVersion + "\n",
       0, "- Released.\n"},
      {"a newer version than CMakeLists.txt's",
       "# Changelog\n\n## [99.0.0] - 2027-02-01\n\n- Ahead.\n\n" + heading + "- Here.\n", 1, ""},
      {"an older version only", "# Changelog\n\n## [0.9.0] - 2026-12-01\n\n- Older.\n", 1, ""},
      {"a version that only begins like it", "# Changelog\n\n## [" + kVersion + "1] - 2027-01-04\n\n- Other.\n", 1, ""},
      {"no section at all", "# Changelog\n\n## [Unreleased]\n\n- Not yet.\n", 1, ""},
      {"a section that says nothing", "# Changelog\n\n" + heading + "\n\n## [0.9.0] - 2026-12-01\n\n- Older.\n", 1, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string changelog = dir.file("CHANGELOG.md");
    writeFile(changelog, c.changelog);
    Finished run = runCommand({"/bin/bash", kVersionScript, "notes", changelog});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, c.notes);
    if (c.exitCode == 0)
      EXPECT_EQ(run.err, "");
    else
      EXPECT_NE(run.err.find(changelog), std::string::npos) << "the failure does not name the file: " << run.err;
  }
}

}  // namespace
}  // namespace kelvo::test
