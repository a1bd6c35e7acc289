// The connection-failure guidance as the user reads it, written out here
// independently of the server's own constants so a changed text is caught.
#ifndef KELVO_TESTS_SUPPORT_TEXTS_H
#define KELVO_TESTS_SUPPORT_TEXTS_H

#include <cstring>
#include <string>

namespace kelvo::test {

/// The app was reached but its answer could not be used (errno 0).
inline const std::string kAppUnusable = "⚠️ Kelvo에 연결하지 못했습니다. Kelvo가 실행 중이면 앱을 ⌘Q 로 껐다 다시 켜 보세요.";
/// No socket file, or nothing listening (ENOENT, ECONNREFUSED).
inline const std::string kAppNotRunning = "⚠️ Kelvo가 실행 중이지 않습니다. 앱을 먼저 실행해주세요.";
/// Access refused (EPERM, EACCES).
inline const std::string kAppBlocked =
    "⚠️ macOS가 Kelvo 데이터 접근을 막았습니다. 허용창이 뜨면 [허용]을 누르세요. 이미 거부했다면 시스템 설정의 개인정보 보호 "
    "및 보안에서 이 도구를 실행하는 앱의 접근을 허용한 뒤 다시 시도하세요.";

/// Any other errno of a connection: its number and the system's text for it.
inline std::string composedFailure(int errnoValue) {
  return "⚠️ Kelvo에 연결하지 못했습니다 (오류 " + std::to_string(errnoValue) + ": " + std::strerror(errnoValue) +
         "). Kelvo가 실행 중이면 앱을 ⌘Q 로 껐다 다시 켜 보세요.";
}

}  // namespace kelvo::test

#endif
