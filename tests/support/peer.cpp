#include "support/peer.h"

#include "json/encode.h"
#include "support/answers.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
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
      EXPECT_EQ(connection.error(), fullQueueError()) << std::strerror(connection.error());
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

ReconnectingClients::ReconnectingClients(const std::string& path, std::size_t count, std::string head, bool trickle)
    : path_(path), head_(std::move(head)), trickle_(trickle), clients_(count) {
  for (Client& client : clients_) connect(client);
  runner_ = std::thread([this] { run(); });
}

ReconnectingClients::~ReconnectingClients() {
  stopping_ = true;
  runner_.join();
}

bool ReconnectingClients::sentHeadAtLeast(std::size_t count, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return headsSent_ >= count; });
}

bool ReconnectingClients::letGoAtLeast(std::size_t count, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return letGo_ >= count; });
}

std::size_t ReconnectingClients::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

void ReconnectingClients::connect(Client& client) {
  client.connection.reset();
  client.connection.emplace(connectTo(path_, std::chrono::seconds(5)));
  client.sent = 0;
}

bool ReconnectingClients::drain(Client& client) {
  std::array<char, 65536> sink{};
  for (;;) {
    ssize_t n = recv(client.connection->fd(), sink.data(), sink.size(), MSG_DONTWAIT);
    if (n > 0) {
      std::lock_guard lock(mutex_);
      received_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && wire::isTimeout(errno);
  }
}

bool ReconnectingClients::sendSome(Client& client, bool dripNow) {
#ifdef MSG_NOSIGNAL
  constexpr int kFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
  constexpr int kFlags = MSG_DONTWAIT;  // the connection has SO_NOSIGPIPE
#endif
  std::string_view bytes = std::string_view(head_).substr(client.sent);
  if (bytes.empty()) bytes = dripNow ? "x" : "";
  if (bytes.empty()) return true;
  ssize_t n = send(client.connection->fd(), bytes.data(), bytes.size(), kFlags);
  if (n < 0) return errno == EINTR || wire::isTimeout(errno);
  if (client.sent < head_.size() && (client.sent += static_cast<std::size_t>(n)) == head_.size()) {
    std::lock_guard lock(mutex_);
    ++headsSent_;
    changed_.notify_all();
  }
  return true;
}

void ReconnectingClients::run() {
  constexpr auto kDripEvery = std::chrono::milliseconds(500);
  std::vector<pollfd> fds(clients_.size());
  auto nextDrip = std::chrono::steady_clock::now() + kDripEvery;
  while (!stopping_) {
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      const wire::Connection& connection = *clients_[i].connection;
      const bool sending = clients_[i].sent < head_.size();
      fds[i] = pollfd{connection.fd(), static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    }
    if (poll(fds.data(), static_cast<nfds_t>(fds.size()), 100) < 0) continue;
    const bool dripNow = trickle_ && std::chrono::steady_clock::now() >= nextDrip;
    if (dripNow) nextDrip += kDripEvery;
    std::size_t ended = 0;
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      Client& client = clients_[i];
      if (!client.connection->open()) {
        connect(client);
        continue;
      }
      const short ready = fds[i].revents;
      bool going = (ready & (POLLIN | POLLHUP | POLLERR)) == 0 || drain(client);
      if (going && ((ready & POLLOUT) != 0 || dripNow)) going = sendSome(client, dripNow);
      if (going) continue;
      ++ended;
      connect(client);
    }
    std::lock_guard lock(mutex_);
    letGo_ += ended;
    changed_.notify_all();
  }
}

}  // namespace kelvo::test
