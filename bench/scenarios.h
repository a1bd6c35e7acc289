// The benchmark's scenarios, each adding its rows to the run's table. What
// each row measures, and its target, is told in bench/README.md.
#ifndef KELVO_BENCH_SCENARIOS_H
#define KELVO_BENCH_SCENARIOS_H

#include "fast_peer.h"
#include "measure.h"
#include "table.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

inline const std::string kAfter = "kelvo-mcp";
inline const std::string kBefore = "before";
inline const std::string kFloor = "C floor";
inline const std::string kSdk = "SDK server";

/// One benchmark run: its servers, sockets, settings and the table it fills.
struct Run {
  Server after;                 // the server under test
  std::optional<Server> before;  // an older build of it
  std::optional<Server> floor;   // the bare C server
  std::optional<Server> sdk;     // the server built on the MCP TypeScript SDK
  std::string noSocket, peerSocket, standinSocket;
  bool quick = false;
  int repeats = 7;
  Table table;
  std::map<std::string, Target> targets;

  /// The target of bench/README.md under `key`; stops the benchmark when there is none.
  const Target& target(const std::string& key) const;
  /// kelvo-mcp, and the before build when there is one.
  std::vector<const Server*> kelvoServers() const;
  /// Those, and the floor and the SDK server where there are.
  std::vector<const Server*> allServers() const;
  /// The servers that list todos: kelvo-mcp, before, and the SDK server.
  std::vector<const Server*> listingServers() const;
  bool isSdk(const Server* server) const { return sdk && server == &*sdk; }
};

/// "No slower than before", with the target's room for noise.
std::string verdictVsBefore(const Run& run, const std::optional<double>& after, const std::optional<double>& before);

// startup.cpp
void coldStart(Run& run, int runs);
void idleRss(Run& run);

// requests.cpp
void toolsList(Run& run);
void createTodo(Run& run, const std::string& label, const std::string& socketPath, std::size_t n);
void manySmall(Run& run);

// listing.cpp
void listTodos(FastPeer& peer, Run& run);
void craftedName(FastPeer& peer, Run& run);

// memory.cpp
void hugeLine(Run& run);
void memory(FastPeer& peer, Run& run);

}  // namespace bench

#endif
