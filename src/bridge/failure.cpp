#include "bridge/failure.h"

#include "text/unicode.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace kelvo {

namespace {

constexpr const char* kRestartApp =
    "⚠️ Kelvo에 연결하지 못했습니다. Kelvo가 실행 중이면 앱을 ⌘Q 로 껐다 다시 켜 보세요.";
constexpr const char* kAccessBlocked =
    "⚠️ macOS가 Kelvo 데이터 접근을 막았습니다. 허용창이 뜨면 [허용]을 누르세요. 이미 거부했다면 시스템 설정의 개인정보 보호 "
    "및 보안에서 이 도구를 실행하는 앱의 접근을 허용한 뒤 다시 시도하세요.";
constexpr const char* kNotRunning = "⚠️ Kelvo가 실행 중이지 않습니다. 앱을 먼저 실행해주세요.";
constexpr const char* kComposedHead = "⚠️ Kelvo에 연결하지 못했습니다 (오류 ";
constexpr const char* kComposedTail = "). Kelvo가 실행 중이면 앱을 ⌘Q 로 껐다 다시 켜 보세요.";

/// The refusals of this program's own, each a head and a tail around the
/// folder, link or socket that it names.
struct Refusal {
  std::string_view head, tail;
};
constexpr Refusal kOthersMayWrite{
    "⚠️ Kelvo 소켓 경로에 다른 사용자도 쓸 수 있는 폴더(",
    ")가 있어서 연결하지 않았습니다. 이 폴더를 본인만 쓸 수 있게 바꾸거나, 본인만 쓸 수 있는 폴더 안의 소켓 경로를 "
    "KELVO_MCP_SOCKET 환경 변수로 지정하세요."};
constexpr Refusal kOtherOwner{
    "⚠️ Kelvo 소켓 경로에 다른 사용자의 폴더(",
    ")가 있어서 연결하지 않았습니다. 소켓 경로가 맞는지 확인하고, 본인 폴더 안의 소켓 경로를 KELVO_MCP_SOCKET 환경 "
    "변수로 지정하세요."};
constexpr Refusal kOtherOwnersLink{
    "⚠️ Kelvo 소켓 경로에 다른 사용자가 만든 링크(",
    ")가 있어서 연결하지 않았습니다. 링크를 거치지 않는 소켓 경로를 KELVO_MCP_SOCKET 환경 변수로 지정하세요."};
constexpr Refusal kSocketFolderIsLink{
    "⚠️ Kelvo 소켓이 있는 폴더가 심볼릭 링크(",
    ")여서 연결하지 않았습니다. 링크가 가리키는 실제 폴더 안의 소켓 경로를 KELVO_MCP_SOCKET 환경 변수로 지정하세요."};
constexpr Refusal kOtherUsersListener{
    "⚠️ 다른 사용자의 프로그램이 Kelvo 소켓(",
    ")을 열고 있어서 아무것도 보내지 않았습니다. 소켓 경로가 맞는지 확인하고, 본인만 쓸 수 있는 폴더 안의 소켓 경로를 "
    "KELVO_MCP_SOCKET 환경 변수로 지정하세요."};

const Refusal& refusalFor(PathFault fault) {
  switch (fault) {
    case PathFault::otherOwner: return kOtherOwner;
    case PathFault::otherOwnersLink: return kOtherOwnersLink;
    case PathFault::socketFolderIsLink: return kSocketFolderIsLink;
    default: return kOthersMayWrite;
  }
}

/// `refusal` around `where`, which may be any bytes a path can hold.
std::string refusalText(const Refusal& refusal, std::string_view where) {
  std::string text(refusal.head);
  text += text::withValidUtf8(where);
  text += refusal.tail;
  return text;
}

}  // namespace

std::string KelvoMCPConnectFailure::message(std::int32_t errnoValue) {
  switch (errnoValue) {
    case 0: return kRestartApp;
    case EPERM:
    case EACCES: return kAccessBlocked;
    case ENOENT:
    case ECONNREFUSED: return kNotRunning;
    default:
      return std::string(kComposedHead) + std::to_string(errnoValue) + ": " + std::strerror(errnoValue) + kComposedTail;
  }
}

std::string KelvoMCPConnectFailure::message(const Reach& reach) {
  switch (reach.cause) {
    case Reach::Cause::reached: return message(0);
    case Reach::Cause::connectFailed: return message(reach.connectErrno);
    case Reach::Cause::unsafeFolder: return refusalText(refusalFor(reach.fault), reach.where);
    case Reach::Cause::otherUsersListener: return refusalText(kOtherUsersListener, reach.where);
  }
  return message(0);
}

json::Array connectionFailure(const Reach& reach) {
  json::Object item;
  item["type"] = "text";
  item["text"] = KelvoMCPConnectFailure::message(reach);
  return json::Array{std::move(item)};
}

}  // namespace kelvo
