#include "support/peer.h"

#include "support/answers.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvo::test {

Peer::Peer(std::string socketPath, std::optional<uid_t> listenAsUser)
    : ScriptedPeer(std::move(socketPath), listenAsUser) {
  if (listenError() == 0) return;
  if (listenAsUser)
    ADD_FAILURE() << "cannot listen at " << path() << " as user " << *listenAsUser << ": "
                  << std::strerror(listenError());
  else
    ADD_FAILURE() << "cannot listen at " << path() << ": " << std::strerror(listenError());
}

json::Object Peer::lastRequest() const {
  if (requests().empty()) {
    ADD_FAILURE() << "the peer received no request";
    return {};
  }
  auto request = ScriptedPeer::lastRequest();
  if (!request) {
    ADD_FAILURE() << "request is not a JSON object: " << requests().back();
    return {};
  }
  return std::move(*request);
}

int listenAt(const std::string& path) {
  int listener = support::listenAt(path);
  if (listener < 0) ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
  return listener;
}


wire::Connection connectTo(const std::string& path, wire::Bound bound) {
  wire::Connection connection = support::connectTo(path, bound);
  EXPECT_TRUE(connection.open()) << "connect to " << path << ": " << std::strerror(connection.error());
  return connection;
}

Received roundTrip(const std::string& socketPath, std::string_view line) {
  wire::Connection connection = connectTo(socketPath);
  if (!connection.open()) return {};
  EXPECT_EQ(connection.send(line), 0);
  return receiveAll(connection);
}

json::Object ask(const std::string& socketPath, json::Object request) {
  Received got = roundTrip(socketPath, json::encode(request) + "\n");
  EXPECT_FALSE(got.bytes.empty() || got.bytes.back() != '\n') << got.bytes;
  return parseObject(std::string_view(got.bytes).substr(0, got.bytes.find('\n')));
}

SlowClients::SlowClients(const std::string& path, std::size_t count, wire::Bound bound) {
  auto address = wire::unixAddress(path);
  for (std::size_t i = 0; address && (count == 0 || i < count) && i < kMost; ++i) {
    wire::Connection connection = wire::Connection::to(*address, bound);
    if (!connection.open()) {
      EXPECT_EQ(count, 0u) << "connect: " << std::strerror(connection.error());
      EXPECT_TRUE(wire::isTimeout(connection.error())) << std::strerror(connection.error());
      break;
    }
    connections_.push_back(std::move(connection));
  }
  ended_.assign(connections_.size(), false);
  dripper_ = std::thread([this] { drip(); });
}

SlowClients::~SlowClients() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  dripper_.join();
}

bool SlowClients::allEndedWithin(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return std::count(ended_.begin(), ended_.end(), false) == 0; }) &&
         !gaveUp_;
}

void SlowClients::drip() {
  std::unique_lock lock(mutex_);
  while (!changed_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; })) {
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      if (ended_[i]) continue;
      int error = connections_[i].send("{");
      if (error == 0) continue;
      ended_[i] = true;
      if (wire::isTimeout(error)) gaveUp_ = true;
    }
    changed_.notify_all();
  }
}

IdleClients::IdleClients(const std::string& path, std::size_t count) : path_(path), connections_(count) {
  for (auto& connection : connections_) connect(connection);
  watcher_ = std::thread([this] { watch(); });
}

IdleClients::~IdleClients() {
  stopping_ = true;
  watcher_.join();
}

bool IdleClients::closedAtLeast(std::size_t count, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return closed_ >= count; });
}

void IdleClients::connect(std::optional<wire::Connection>& connection) {
  connection.reset();
  connection.emplace(connectTo(path_, std::chrono::seconds(5)));
}

void IdleClients::watch() {
  std::vector<pollfd> fds(connections_.size());
  while (!stopping_) {
    for (std::size_t i = 0; i < connections_.size(); ++i) fds[i] = pollfd{connections_[i]->fd(), POLLIN, 0};
    if (poll(fds.data(), static_cast<nfds_t>(fds.size()), 100) <= 0) continue;
    std::size_t ended = 0;
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      if (fds[i].revents == 0 || fds[i].fd < 0) continue;
      char byte;
      EXPECT_EQ(recv(fds[i].fd, &byte, 1, MSG_DONTWAIT), 0) << "the stand-in wrote to an idle client";
      connect(connections_[i]);
      ++ended;
    }
    std::lock_guard lock(mutex_);
    closed_ += ended;
    changed_.notify_all();
  }
}

}  // namespace kelvo::test
