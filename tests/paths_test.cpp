// Socket and token paths from the environment and the user database.
#include "bridge/paths.h"

#include <gtest/gtest.h>

#include <map>

namespace kelvo {
namespace {

// The socket's folder is the token's; the socket's name in it keeps the
// slashes after it, which a connect by the whole path would not ignore.
TEST(TokenPath, DirectoryOfTheSocketPlusMcpTokenAndTheSocketsNameInIt) {
  struct Case {
    std::string socket, token, name;
  };
  const Case cases[] = {
      {"/Users/a/Library/Containers/b/Data/tmp/kelvo-mcp.sock", "/Users/a/Library/Containers/b/Data/tmp/mcp-token",
       "kelvo-mcp.sock"},
      {"/tmp/x/app.sock/", "/tmp/x/mcp-token", "app.sock/"},  // trailing slash dropped first
      {"/tmp/x/app.sock//", "/tmp/x/mcp-token", "app.sock//"},
      {"/app.sock", "//mcp-token", "app.sock"},  // directly under the root
      {"app.sock", "/mcp-token", "app.sock"},    // no slash at all
      {"rel/app.sock", "rel/mcp-token", "app.sock"},
      {"/", "//mcp-token", "."},
      {"", "/mcp-token", ""},
      {" /tmp/a b/s ", " /tmp/a b/mcp-token", "s "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.socket);
    EXPECT_EQ(tokenPathFor(c.socket), c.token);
    EXPECT_EQ(socketName(c.socket), c.name);
  }
}

/// Kelvo's bundle id, written out here rather than taken from defaultBundleID,
/// so that a change of the default fails these tests.
const std::string kKelvoBundleID = "com.kelvo.Kelvo";

TEST(SocketPath, EnvironmentFirstThenTheContainerPath) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::string want;
    bool asksHome;
    std::string bundle;  // the container's, as its origin tells; "" for a socket from the variable
    bool bundleFromVariable = false;
  };
  const std::string container = "/Users/u/Library/Containers/";
  const Case cases[] = {
      {{{"KELVO_MCP_SOCKET", "/s/k.sock"}, {"KELVO_MCP_BUNDLE_ID", "x.y"}}, "/s/k.sock", false, ""},
      {{{"KELVO_MCP_SOCKET", " /s "}}, " /s ", false, ""},  // used with its blanks
      {{{"KELVO_MCP_SOCKET", ""}}, container + kKelvoBundleID + "/Data/tmp/kelvo-mcp.sock", true, kKelvoBundleID},
      {{{"KELVO_MCP_BUNDLE_ID", "org.example.App"}},
       container + "org.example.App/Data/tmp/kelvo-mcp.sock",
       true,
       "org.example.App",
       true},
      {{{"KELVO_MCP_BUNDLE_ID", ""}}, container + kKelvoBundleID + "/Data/tmp/kelvo-mcp.sock", true, kKelvoBundleID},
      {{}, container + kKelvoBundleID + "/Data/tmp/kelvo-mcp.sock", true, kKelvoBundleID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    bool asked = false;
    EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(socketPathFrom(env,
                             [&] {
                               asked = true;
                               return std::string("/Users/u");
                             }),
              c.want);
    EXPECT_EQ(asked, c.asksHome);
    // Where it came from, as kelvo-standin check tells it.
    SocketPathOrigin origin = socketPathOriginFrom(env, [] { return std::string("/Users/u"); });
    EXPECT_EQ(origin.socketPath, c.want);
    EXPECT_EQ(origin.fromVariable, !c.asksHome);
    EXPECT_EQ(origin.bundleID, c.bundle);
    EXPECT_EQ(origin.bundleFromVariable, c.bundleFromVariable);
    EXPECT_EQ(origin.home, c.asksHome ? "/Users/u" : "");
  }
}

TEST(SocketPath, HomeIsJoinedAsPlainText) {
  EnvLookup none = [](std::string_view) { return std::optional<std::string>(); };
  EXPECT_EQ(socketPathFrom(none, [] { return std::string("/home/u/"); }),
            "/home/u//Library/Containers/" + kKelvoBundleID + "/Data/tmp/kelvo-mcp.sock");
}

}  // namespace
}  // namespace kelvo
