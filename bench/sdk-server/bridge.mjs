// One exchange with the companion app per tool call: the access token from
// the file beside the app's socket, a new Unix-socket connection, one request
// line, one answer line. Also the texts that tell the user why the app could
// not be used.
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import util from 'node:util';

const DEFAULT_BUNDLE_ID = 'com.kelvo.Kelvo';

// The bytes of sun_path, its terminating zero included.
const SOCKET_PATH_ROOM = process.platform === 'darwin' ? 104 : 108;

// The largest token file that is read.
const TOKEN_FILE_CAP = 4096;

// White space and line ends as the app's platform trims them from a token:
// tab, line feed, vertical tab, form feed, carriage return, U+0085, the
// Unicode space separators, and the line and paragraph separators.
const TRIM = /^[\t\n\v\f\r\u0085\p{Zs}\u2028\u2029]+|[\t\n\v\f\r\u0085\p{Zs}\u2028\u2029]+$/gu;

const RESTART_APP = '⚠️ Kelvo에 연결하지 못했습니다. Kelvo가 실행 중이면 앱을 ⌘Q 로 껐다 다시 켜 보세요.';
const ACCESS_BLOCKED =
  '⚠️ macOS가 Kelvo 데이터 접근을 막았습니다. 허용창이 뜨면 [허용]을 누르세요. 이미 거부했다면 시스템 설정의 ' +
  '개인정보 보호 및 보안에서 이 도구를 실행하는 앱의 접근을 허용한 뒤 다시 시도하세요.';
const NOT_RUNNING = '⚠️ Kelvo가 실행 중이지 않습니다. 앱을 먼저 실행해주세요.';

const { EPERM, EACCES, ENOENT, ECONNREFUSED, ENAMETOOLONG } = os.constants.errno;

/** The text that tells the user what to do when the app could not be used for `errno`. */
export function failureMessage(errno) {
  if (errno === 0) return RESTART_APP;
  if (errno === EPERM || errno === EACCES) return ACCESS_BLOCKED;
  if (errno === ENOENT || errno === ECONNREFUSED) return NOT_RUNNING;
  return `⚠️ Kelvo에 연결하지 못했습니다 (오류 ${errno}: ${describeErrno(errno)}). Kelvo가 실행 중이면 앱을 ⌘Q 로 껐다 다시 켜 보세요.`;
}

/** The system's description of `errno`, as libuv words it, with a capital first letter. */
function describeErrno(errno) {
  const entry = util.getSystemErrorMap().get(-errno);
  const text = entry ? entry[1] : `Unknown error ${errno}`;
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** The app's socket and token paths, from the environment and the user database, once. */
export function appPaths(env = process.env) {
  let socket = env.KELVO_MCP_SOCKET;
  if (!socket) {
    const bundle = env.KELVO_MCP_BUNDLE_ID || DEFAULT_BUNDLE_ID;
    socket = `${userHome()}/Library/Containers/${bundle}/Data/tmp/kelvo-mcp.sock`;
  }
  return { socket, token: `${directoryPart(socket)}/mcp-token` };
}

function userHome() {
  try {
    return os.userInfo().homedir;  // getpwuid(getuid()): the user database, not HOME
  } catch {
    return os.homedir();
  }
}

/** The folder of `path`: trailing slashes dropped, then the last component; "/" for the root, "" without a slash. */
function directoryPart(path) {
  let end = path.length;
  while (end > 1 && path[end - 1] === '/') end -= 1;
  const slash = path.lastIndexOf('/', end - 1);
  if (slash < 0) return '';
  return slash === 0 ? '/' : path.slice(0, slash);
}

/** The token in the file at `path`, trimmed; null when there is none to take. */
function readToken(path) {
  try {
    // Only a small regular file of this user's, at the path itself: a FIFO or
    // a device would stall the read, a link could name anything.
    const info = fs.lstatSync(path);
    if (!info.isFile() || info.uid !== process.getuid() || info.size > TOKEN_FILE_CAP) return null;
    const bytes = fs.readFileSync(path);
    const token = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes).replace(TRIM, '');
    return token === '' ? null : token;
  } catch {
    return null;
  }
}

/**
 * Whether the folder that holds the socket is a real directory of this user's
 * that nobody else may write to: whoever may change it could put a socket of
 * their own there and be handed the token. A folder that cannot be looked at
 * is left to the connection, which fails on it for a reason of its own.
 */
function folderIsSafe(socketPath) {
  let info;
  try {
    info = fs.lstatSync(directoryPart(socketPath) || '.');
  } catch {
    return true;
  }
  return info.isDirectory() && info.uid === process.getuid() && (info.mode & 0o022) === 0;
}

/**
 * Sends `action` with the token and reads the answer: { answer, errno }, where
 * `answer` is the decoded answer object or null, and `errno` is why no
 * connection could be made (0 when the app was reached, or never tried).
 */
export async function callKelvo(paths, action) {
  const request = { action };
  const token = readToken(paths.token);
  if (token !== null) request.token = token;
  // A path that does not fit sun_path is refused: cut, it would name another socket.
  if (Buffer.byteLength(paths.socket) + 1 > SOCKET_PATH_ROOM) return { answer: null, errno: ENAMETOOLONG };
  if (!folderIsSafe(paths.socket)) return { answer: null, errno: EACCES };
  const exchanged = await exchange(paths.socket, `${JSON.stringify(request)}\n`);
  if (exchanged.line === null) return { answer: null, errno: exchanged.errno };
  return { answer: decodeObject(exchanged.line), errno: 0 };
}

/** One connection: writes `requestLine`, reads up to the first line feed or the end of the stream. */
function exchange(socketPath, requestLine) {
  return new Promise((resolve) => {
    const chunks = [];
    let connected = false;
    let settled = false;
    const socket = net.createConnection({ path: socketPath });
    const settle = (result) => {
      if (settled) return;
      settled = true;
      socket.destroy();
      resolve(result);
    };
    const answerLine = () => {
      const bytes = Buffer.concat(chunks);
      const lf = bytes.indexOf(10);
      settle({ line: lf < 0 ? bytes : bytes.subarray(0, lf), errno: 0 });
    };
    socket.on('connect', () => {
      connected = true;
      socket.write(requestLine);
    });
    socket.on('data', (chunk) => {
      chunks.push(chunk);
      if (chunk.includes(10)) answerLine();
    });
    socket.on('end', answerLine);
    socket.on('error', (error) => {
      // Before the connection: why it failed. After it: the answer ends as a close ends it.
      if (connected) answerLine();
      else settle({ line: null, errno: os.constants.errno[error.code] ?? 0 });
    });
  });
}

/** The answer line as a JSON object; null when it is no UTF-8 JSON text whose top level is an object. */
function decodeObject(bytes) {
  try {
    const value = JSON.parse(new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes));
    return isObject(value) ? value : null;
  } catch {
    return null;
  }
}

/** Whether `value` is a JSON object (not null, not an array). */
export function isObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
