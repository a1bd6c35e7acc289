#include "bridge/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace kelvo {

const std::string defaultBundleID = "com.kelvo.Kelvo";

namespace {

std::optional<std::string> nonEmpty(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> processEnv(std::string_view name) {
  if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
  return std::nullopt;
}

/// The home directory of the real user from the user database (not $HOME);
/// $HOME, then "/", only when the database has no usable entry.
std::string userHomeDirectory() {
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) return entry->pw_dir;
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  return "/";
}

std::string bundleIDFrom(const EnvLookup& env) {
  return nonEmpty(env, "KELVO_MCP_BUNDLE_ID").value_or(defaultBundleID);
}

std::string containerOf(const std::string& home, const std::string& bundleID) {
  return home + "/Library/Containers/" + bundleID;
}

}  // namespace

std::string containerPathFrom(const EnvLookup& env, const std::function<std::string()>& home) {
  return containerOf(home(), bundleIDFrom(env));
}

SocketPathOrigin socketPathOriginFrom(const EnvLookup& env, const std::function<std::string()>& home) {
  SocketPathOrigin origin;
  if (auto socket = nonEmpty(env, "KELVO_MCP_SOCKET")) {
    origin.socketPath = std::move(*socket);
    origin.fromVariable = true;
    return origin;
  }
  origin.bundleFromVariable = nonEmpty(env, "KELVO_MCP_BUNDLE_ID").has_value();
  origin.bundleID = bundleIDFrom(env);
  origin.home = home();
  origin.socketPath = containerOf(origin.home, origin.bundleID) + "/Data/tmp/kelvo-mcp.sock";
  return origin;
}

std::string socketPathFrom(const EnvLookup& env, const std::function<std::string()>& home) {
  return socketPathOriginFrom(env, home).socketPath;
}

std::string directoryPart(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string tokenPathFor(std::string_view socketPath) {
  return directoryPart(socketPath) + "/" + std::string(kTokenFileName);
}

std::string socketName(std::string_view path) {
  std::string_view core = path;
  while (core.size() > 1 && core.back() == '/') core.remove_suffix(1);
  if (core == "/") return ".";
  const std::string_view trailing = path.substr(core.size());
  auto slash = core.rfind('/');
  std::string name(slash == std::string_view::npos ? core : core.substr(slash + 1));
  return name + std::string(trailing);
}

AppPaths appPathsFor(std::string socketPath) {
  std::string token = tokenPathFor(socketPath);
  return AppPaths{std::move(socketPath), std::move(token)};
}

std::string processContainerPath() { return containerPathFrom(processEnv, userHomeDirectory); }

std::string processSocketPath() { return socketPathFrom(processEnv, userHomeDirectory); }

SocketPathOrigin processSocketPathOrigin() { return socketPathOriginFrom(processEnv, userHomeDirectory); }

AppPaths processAppPaths() { return appPathsFor(processSocketPath()); }

}  // namespace kelvo
