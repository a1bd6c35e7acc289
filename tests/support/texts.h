// The connection-failure guidance as the user reads it, written out here
// independently of the server's own constants so a changed text is caught.
#ifndef KELVO_TESTS_SUPPORT_TEXTS_H
#define KELVO_TESTS_SUPPORT_TEXTS_H

#include <cstring>
#include <string>

namespace kelvo::test {

/// The app was reached but its answer could not be used (errno 0).
inline const std::string kAppUnusable =
    "⚠️ Kelvo에 연결하지 못했습니다. Kelvo가 실행 중이면 앱을 ⌘Q 로 껐다 다시 켜 보세요.";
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

/// The refusals of the server's own, each naming the folder, link or socket.
inline std::string othersMayWriteRefusal(const std::string& folder) {
  return "⚠️ Kelvo 소켓 경로에 다른 사용자도 쓸 수 있는 폴더(" + folder +
         ")가 있어서 연결하지 않았습니다. 이 폴더를 본인만 쓸 수 있게 바꾸거나, 본인만 쓸 수 있는 폴더 안의 소켓 경로를 "
         "KELVO_MCP_SOCKET 환경 변수로 지정하세요.";
}
inline std::string otherOwnerRefusal(const std::string& folder) {
  return "⚠️ Kelvo 소켓 경로에 다른 사용자의 폴더(" + folder +
         ")가 있어서 연결하지 않았습니다. 소켓 경로가 맞는지 확인하고, 본인 폴더 안의 소켓 경로를 KELVO_MCP_SOCKET 환경 "
         "변수로 지정하세요.";
}
inline std::string otherOwnersLinkRefusal(const std::string& link) {
  return "⚠️ Kelvo 소켓 경로에 다른 사용자가 만든 링크(" + link +
         ")가 있어서 연결하지 않았습니다. 링크를 거치지 않는 소켓 경로를 KELVO_MCP_SOCKET 환경 변수로 지정하세요.";
}
inline std::string socketFolderIsLinkRefusal(const std::string& folder) {
  return "⚠️ Kelvo 소켓이 있는 폴더가 심볼릭 링크(" + folder +
         ")여서 연결하지 않았습니다. 링크가 가리키는 실제 폴더 안의 소켓 경로를 KELVO_MCP_SOCKET 환경 변수로 지정하세요.";
}
inline std::string otherUsersListenerRefusal(const std::string& socket) {
  return "⚠️ 다른 사용자의 프로그램이 Kelvo 소켓(" + socket +
         ")을 열고 있어서 아무것도 보내지 않았습니다. 소켓 경로가 맞는지 확인하고, 본인만 쓸 수 있는 폴더 안의 소켓 경로를 "
         "KELVO_MCP_SOCKET 환경 변수로 지정하세요.";
}

}  // namespace kelvo::test

#endif
