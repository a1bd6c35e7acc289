#include "fast_peer.h"

#include "measure.h"

#include "bridge/wire.h"
#include "support/scripted_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace bench {

namespace {

constexpr kelvo::wire::Bound kExchangeBound = std::chrono::seconds(10);

}  // namespace

FastPeer::FastPeer(std::string path) : path_(std::move(path)) {
  listener_ = kelvo::support::listenAt(path_);
  if (listener_ < 0) die("fast peer cannot listen at " + path_ + ": " + std::strerror(errno));
  setListTodos(0);
  thread_ = std::thread([this] { serve(); });
}

FastPeer::~FastPeer() {
  stopping_ = true;
  thread_.join();
  close(listener_);
  unlink(path_.c_str());
}

void FastPeer::setListTodos(std::size_t count, bool distinct) {
  std::string answer = R"({"success":true,"data":{"todos":[)";
  char item[256];
  for (std::size_t i = 0; i < count; ++i) {
    // Dates only, date-times with offsets, no date at all, and free text.
    char due[64];
    switch (i % 4) {
      case 0:
        std::snprintf(due, sizeof due, R"(,"dueDate":"%04zu-%02zu-%02zu")", distinct ? 2000 + i / 336 : 2026,
                      1 + (distinct ? i / 28 : i) % 12, 1 + i % 28);
        break;
      case 1:
        std::snprintf(due, sizeof due, R"(,"dueDate":"2026-%02zu-%02zuT18:%02zu:%02zu+09:00")", 1 + i % 12, 1 + i % 28,
                      distinct ? i / 60 % 60 : 30, distinct ? i % 60 : 0);
        break;
      case 2: due[0] = '\0'; break;
      default: std::snprintf(due, sizeof due, R"(,"dueDate":"다음 주 %zu")", distinct ? i : i % 7); break;
    }
    std::snprintf(item, sizeof item,
                  R"(%s{"id":"%08zx%024zx","title":"할 일 %zu: 보고서 작성","project":"프로젝트 %zu"%s})", i ? "," : "",
                  i * 2654435761u % 0xFFFFFFFFu, i, i, i % 25, due);
    answer += item;
  }
  answer += "]}}\n";
  setListAnswerLine(std::move(answer));
}

void FastPeer::setCraftedProject(std::size_t marksPerRun) {
  std::string answer =
      R"({"success":true,"data":{"todos":[{"id":"0123456789abcdef0123456789abcdef","title":"t","project":"P)";
  for (const char* mark : {"\\u0301", "\\u0316"}) kelvo::support::appendRepeated(answer, mark, marksPerRun);
  answer += "\"}]}}\n";
  setListAnswerLine(std::move(answer));
}

void FastPeer::setListAnswerLine(std::string line) {
  std::lock_guard lock(mutex_);
  listTodos_ = std::make_shared<const std::string>(std::move(line));
}

std::size_t FastPeer::listAnswerSize() {
  std::lock_guard lock(mutex_);
  return listTodos_->size();
}

void FastPeer::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    kelvo::wire::Connection app(kelvo::support::acceptClosedOnExec(listener_), kExchangeBound);
    if (!app.open()) continue;
    std::string request = app.readLine(kelvo::wire::kNoCap).line;
    std::shared_ptr<const std::string> list;
    {
      std::lock_guard lock(mutex_);
      list = listTodos_;
    }
    std::string_view answer = R"({"success":true,"data":{}})"
                              "\n";
    // The action member stands after the parameters; a quote inside a string value is escaped.
    auto at = request.rfind(R"("action":")");
    std::string_view action = at == std::string::npos ? "" : std::string_view(request).substr(at + 10);
    action = action.substr(0, action.find('"'));
    if (action == "create_todo")
      answer = R"({"success":true,"data":{"id":"0123456789abcdef0123456789abcdef"}})"
               "\n";
    else if (action == "create_memo")
      answer = R"({"success":true,"data":{"id":"m-1"}})"
               "\n";
    else if (action == "list_todos")
      answer = *list;
    app.send(answer);
  }
}

}  // namespace bench
