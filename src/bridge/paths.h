// Where the companion app listens and keeps its access token: computed once
// at start-up from the environment and the user database, and handed to the
// bridge as one value.
#ifndef KELVO_BRIDGE_PATHS_H
#define KELVO_BRIDGE_PATHS_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

/// The companion app's bundle identifier when KELVO_MCP_BUNDLE_ID is not set.
extern const std::string defaultBundleID;

/// The app's Unix-domain socket, and the token file beside it.
struct AppPaths {
  std::string kelvoSockPath;
  std::string kelvoTokenPath;
};

/// Looks up one environment variable; absent when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// The app's container folder: home + "/Library/Containers/" + bundle id
/// (KELVO_MCP_BUNDLE_ID when non-empty, else defaultBundleID).
std::string containerPathFrom(const EnvLookup& env, const std::function<std::string()>& home);

/// The socket path: KELVO_MCP_SOCKET when non-empty, else
/// the container folder + "/Data/tmp/kelvo-mcp.sock".
/// `home` is asked only when the container path is needed.
std::string socketPathFrom(const EnvLookup& env, const std::function<std::string()>& home);

/// The socket path and where it came from.
struct SocketPathOrigin {
  std::string socketPath;
  bool fromVariable = false;  // KELVO_MCP_SOCKET; else the app's container, of:
  std::string bundleID;
  bool bundleFromVariable = false;  // KELVO_MCP_BUNDLE_ID; else defaultBundleID
  std::string home;                 // the home directory it lies under
};

/// socketPathFrom's path, with where it came from.
SocketPathOrigin socketPathOriginFrom(const EnvLookup& env, const std::function<std::string()>& home);

/// The directory part of a path: trailing slashes dropped, then the last
/// component and the slash before it; "/" when only the leading slash is
/// left; "" for a path without any slash.
std::string directoryPart(std::string_view path);

/// The name of the token file, beside the socket.
inline constexpr std::string_view kTokenFileName = "mcp-token";

/// The token file beside a socket: directoryPart(socket) + "/mcp-token".
std::string tokenPathFor(std::string_view socketPath);

/// The socket's own name in directoryPart(path): its last component, with
/// the trailing slashes that follow it (a connect takes them as the whole
/// path would); "." when the path names the root itself; "" for an empty
/// path.
std::string socketName(std::string_view path);

/// The paths of the app at `socketPath`: that socket, and the token file beside it.
AppPaths appPathsFor(std::string socketPath);

/// The container folder and the socket path for this process's environment and user.
std::string processContainerPath();
std::string processSocketPath();
SocketPathOrigin processSocketPathOrigin();

/// The app's paths for this process's environment and user, read once: the
/// environment, then (without KELVO_MCP_SOCKET) the user database.
AppPaths processAppPaths();

}  // namespace kelvo

#endif
