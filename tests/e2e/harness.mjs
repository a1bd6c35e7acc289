// What the end-to-end sessions share: where the built binaries are, a
// stand-in app on a private temporary socket, a user's decision recorded on
// it, a fixed local time zone for the server's due-date labels, and the one
// text of a tool result.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));

/** The build folder: $KELVO_BUILD_DIR, else build/ at the top of the repository. */
export const buildDir = path.resolve(process.env.KELVO_BUILD_DIR || path.join(here, '../../build'));
export const serverBin = path.join(buildDir, 'kelvo-mcp');
export const standinBin = path.join(buildDir, 'kelvo-standin');

/** Throws a message that says how to build when a binary is missing. */
export function requireBinaries() {
  for (const bin of [serverBin, standinBin])
    if (!existsSync(bin)) throw new Error(`${bin} is missing: run scripts/setup.sh (or set KELVO_BUILD_DIR)`);
}

/** A fresh private folder and a function that removes it. */
export function tempDir() {
  const dir = mkdtempSync(path.join(tmpdir(), 'kelvo-e2e-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

const READY_LIMIT_MS = 10_000;
const STOP_LIMIT_MS = 10_000;
const running = new Set();

/**
 * Starts kelvo-standin on `socket` and resolves once it says it listens.
 * With `env`, it runs in that environment and without --socket: `socket` is
 * then the path that it finds by itself, as kelvo-mcp does.
 * The result's stop() ends it with SIGTERM, by its PID, and waits for the exit.
 */
export function startStandin(socket, env) {
  const child = spawn(standinBin, env ? [] : ['--socket', socket], { stdio: ['ignore', 'ignore', 'pipe'], ...(env && { env }) });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const standin = {
    pid: child.pid,
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        process.kill(child.pid, 'SIGTERM');
        const limit = setTimeout(() => process.kill(child.pid, 'SIGKILL'), STOP_LIMIT_MS);
        await exited;
        clearTimeout(limit);
      }
      running.delete(standin);
    },
  };
  running.add(standin);
  let said = '';
  return new Promise((resolve, reject) => {
    const fail = async (why) => {
      await standin.stop();
      reject(new Error(`kelvo-standin did not start: ${why}\n${said}`));
    };
    const limit = setTimeout(() => fail('no "listening" line in time'), READY_LIMIT_MS);
    child.once('error', (error) => { clearTimeout(limit); fail(error.message); });
    exited.then(({ code, signal }) => { clearTimeout(limit); reject(new Error(`kelvo-standin exited (${code ?? signal})\n${said}`)); });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => {
      said += chunk;
      if (said.includes(`kelvo-standin: listening on ${socket}\n`)) {
        clearTimeout(limit);
        resolve(standin);
      }
    });
  });
}

/** Stops every stand-in that a test started and left running. */
export async function stopAllStandins() {
  await Promise.all([...running].map((standin) => standin.stop()));
}

/**
 * The set-up of a session, as hooks of the describe block that calls it:
 * before its tests, a private folder with a stand-in app listening on
 * app.sock in it; after them, every stand-in stopped and the folder removed.
 * The object it returns gets `socket` and `standin` once the stand-in runs;
 * a test that starts the stand-in anew puts the new one in `standin`.
 */
export function sessionWithStandin() {
  const session = {};
  let temp;
  before(async () => {
    requireBinaries();
    temp = tempDir();
    session.socket = path.join(temp.dir, 'app.sock');
    session.standin = await startStandin(session.socket);
  });
  after(async () => {
    await stopAllStandins();
    temp?.remove();
  });
  return session;
}

/** The text of a tool result, which must hold one text item and nothing else. */
export function onlyText(result) {
  assert.deepEqual(Object.keys(result), ['content']);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

/** Records the user's decision on a card, as a click in the app would. */
export async function decide(socket, surfaceId, decision, ...options) {
  const { stdout } = await promisify(execFile)(
    standinBin, ['decide', '--socket', socket, surfaceId, decision, ...options], { timeout: READY_LIMIT_MS });
  return stdout;
}

/**
 * A local time zone for the server in which it is now between 12:00 and
 * 12:59, so that "today" cannot change while a session runs. It is given as a
 * POSIX TZ text with a fixed offset, which needs no zone database. `hours` is
 * that offset from UTC, `day(n)` the yyyy-MM-dd of n days from today there.
 */
export function noonZone(now = new Date()) {
  const hours = 12 - now.getUTCHours(); // from -11 to +12
  const sign = hours < 0 ? '-' : '+';
  const hh = String(Math.abs(hours)).padStart(2, '0');
  return {
    // POSIX counts west of Greenwich as positive: <+09>-9 is nine hours ahead.
    tz: `<${sign}${hh}>${hours > 0 ? '-' : '+'}${Math.abs(hours)}`,
    day: (n = 0) => new Date(now.getTime() + (hours * 3600 + n * 86400) * 1000).toISOString().slice(0, 10),
    /** The instant of local day n at hh:mm, written in UTC ("...Z"). */
    at(n, hhmm) {
      const local = Date.parse(`${this.day(n)}T${hhmm}:00Z`);
      return new Date(local - hours * 3600 * 1000).toISOString().replace('.000Z', 'Z');
    },
    hours,
  };
}

/** The environment that an MCP client gives kelvo-mcp here. */
export function serverEnv(socket, zone) {
  return { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: process.env.HOME ?? tmpdir(), TZ: zone.tz, KELVO_MCP_SOCKET: socket };
}

/** The text that every tool answers with while the app is not running. */
export const NOT_RUNNING = '⚠️ Kelvo가 실행 중이지 않습니다. 앱을 먼저 실행해주세요.';

/** The tools, in catalogue order, with their required arguments. */
export const CATALOGUE = [
  ['kelvo_create_todo', ['title']],
  ['kelvo_list_todos', undefined],
  ['kelvo_list_projects', undefined],
  ['kelvo_create_project', ['name']],
  ['kelvo_update_todo', undefined],
  ['kelvo_complete_todo', undefined],
  ['kelvo_delete_todo', undefined],
  ['kelvo_create_memo', ['title', 'content']],
  ['kelvo_surface', ['message']],
  ['kelvo_surface_responses', undefined],
];
