#include "bridge/failure.h"

#include <cerrno>
#include <cstring>

namespace kelvo {

namespace {

constexpr const char* kRestartApp = "⚠️ Kelvo에 연결하지 못했습니다. Kelvo가 실행 중이면 앱을 ⌘Q 로 껐다 다시 켜 보세요.";
constexpr const char* kAccessBlocked =
    "⚠️ macOS가 Kelvo 데이터 접근을 막았습니다. 허용창이 뜨면 [허용]을 누르세요. 이미 거부했다면 시스템 설정의 개인정보 보호 "
    "및 보안에서 이 도구를 실행하는 앱의 접근을 허용한 뒤 다시 시도하세요.";
constexpr const char* kNotRunning = "⚠️ Kelvo가 실행 중이지 않습니다. 앱을 먼저 실행해주세요.";
constexpr const char* kComposedHead = "⚠️ Kelvo에 연결하지 못했습니다 (오류 ";
constexpr const char* kComposedTail = "). Kelvo가 실행 중이면 앱을 ⌘Q 로 껐다 다시 켜 보세요.";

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

json::Array connectionFailure(std::int32_t lastConnectErrno) {
  json::Object item;
  item["type"] = "text";
  item["text"] = KelvoMCPConnectFailure::message(lastConnectErrno);
  return json::Array{std::move(item)};
}

}  // namespace kelvo
