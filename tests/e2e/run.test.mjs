// The scripts as a user and an MCP client run them. scripts/run.sh builds and
// starts the stand-in app only where no Kelvo app can be (no container folder
// for the bundle) or when asked to; where the container is there, the server
// runs against the app's own socket and says the app is not running. The
// container is looked for under the home folder of the user database, so each
// case uses a bundle id of its own there and removes only what it created.
// scripts/install.sh installs a kelvo-mcp that a client can start as it is.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, realpathSync, rmSync, rmdirSync, writeFileSync } from 'node:fs';
import { userInfo } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { CATALOGUE, NOT_RUNNING, buildDir, onlyText, requireBinaries, standinBin, startStandin, tempDir } from './harness.mjs';

const scripts = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../scripts');
const LIMIT = { timeout: 120_000 }; // the first call may wait for a build
const run = promisify(execFile);

/** The processes below `pid` (children, theirs, ...), each as { pid, args }. */
async function descendants(pid) {
  const { stdout } = await run('ps', ['-A', '-o', 'pid=', '-o', 'ppid=', '-o', 'args=']);
  const all = stdout.split('\n').map((line) => line.match(/^\s*(\d+)\s+(\d+)\s(.*)$/)).filter(Boolean)
    .map(([, p, parent, args]) => ({ pid: Number(p), parent: Number(parent), args }));
  const found = [];
  for (let wanted = [pid]; wanted.length > 0;) {
    const next = all.filter((p) => wanted.includes(p.parent));
    found.push(...next);
    wanted = next.map((p) => p.pid);
  }
  return found;
}

/** The CMake build type that the build folder `build` is configured with. */
const buildType = (build) => readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8').match(/^CMAKE_BUILD_TYPE:\w+=(.*)$/m)?.[1];

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

const alive = (pid) => {
  try { process.kill(pid, 0); return true; } catch { return false; }
};

/** Waits up to 10 s for `done()`; the watcher in run.sh looks every half second. */
async function eventually(done) {
  for (let i = 0; i < 100 && !done(); i++) await sleep(100);
  return done();
}

/** The app's container folder of `bundle` under this user's home (from the user database, not $HOME). */
const containerOf = (bundle) => path.join(userInfo().homedir, 'Library/Containers', bundle);

/** Creates the container folder of `bundle`; the result removes what was created, and only that. */
function makeContainer(bundle) {
  const created = [];
  for (let dir = containerOf(bundle); !existsSync(dir); dir = path.dirname(dir)) created.push(dir);
  mkdirSync(containerOf(bundle), { recursive: true });
  return () => {
    for (const dir of created) {
      try { rmdirSync(dir); } catch { /* another test's folder is in it */ }
    }
  };
}

/**
 * An MCP client on scripts/run.sh started with `env`, not connected yet.
 * stderr() is what run.sh and the build said so far; stdoutErrors collects
 * every line on stdout that was not JSON-RPC.
 */
function runSh(env) {
  const transport = new StdioClientTransport({ command: path.join(scripts, 'run.sh'), env, stderr: 'pipe' });
  let said = '';
  transport.stderr.setEncoding('utf8');
  transport.stderr.on('data', (chunk) => { said += chunk; });
  const client = new Client({ name: 'kelvo-e2e-run', version: '0.0.0' });
  const stdoutErrors = [];
  client.onerror = (error) => stdoutErrors.push(error);
  return { client, transport, stderr: () => said, stdoutErrors };
}

describe('scripts/run.sh', { timeout: 300_000 }, () => {
  // container: whether the bundle's container folder exists; standin: KELVO_MCP_STANDIN;
  // socket: whether KELVO_MCP_SOCKET names a socket where nothing listens. Either
  // way, one line on stderr names the socket and the reason for it.
  const cases = [
    { container: false, standin: undefined, serves: 'stand-in', reason: (c) => `no Kelvo app here (${c} does not exist)` },
    { container: true, standin: undefined, serves: 'app',
      reason: (c) => `Kelvo's container folder ${c} exists (KELVO_MCP_STANDIN=1 starts the stand-in app instead)` },
    { container: true, standin: '1', serves: 'stand-in', reason: () => 'KELVO_MCP_STANDIN=1' },
    { container: false, standin: '0', serves: 'app', reason: () => 'KELVO_MCP_STANDIN=0' },
    { container: false, standin: undefined, socket: true, serves: 'app', reason: () => 'KELVO_MCP_SOCKET is set' },
  ];
  for (const c of cases) {
    const setting = `${c.standin === undefined ? 'KELVO_MCP_STANDIN unset' : `KELVO_MCP_STANDIN=${c.standin}`}${c.socket ? ' and KELVO_MCP_SOCKET set' : ''}`;
    it(`serves on the ${c.serves} with the container folder ${c.container ? 'there' : 'absent'} and ${setting}`, async () => {
      requireBinaries();
      const bundle = `com.kelvo.e2e-run-${process.pid}`;
      assert.equal(existsSync(containerOf(bundle)), false, `${containerOf(bundle)} is there before the test`);
      const removeContainer = c.container ? makeContainer(bundle) : () => {};
      // The stand-in's folder goes under TMPDIR: it must be empty again at the end.
      const tmp = tempDir();
      const env = {
        PATH: process.env.PATH, HOME: path.join(tmp.dir, 'not-the-home'), TMPDIR: tmp.dir,
        KELVO_BUILD_DIR: buildDir, KELVO_MCP_BUNDLE_ID: bundle,
      };
      if (c.standin !== undefined) env.KELVO_MCP_STANDIN = c.standin;
      if (c.socket) env.KELVO_MCP_SOCKET = path.join(tmp.dir, 'nowhere/app.sock');
      const appSocket = env.KELVO_MCP_SOCKET ?? path.join(containerOf(bundle), 'Data/tmp/kelvo-mcp.sock');
      const { client, transport, stderr, stdoutErrors } = runSh(env);
      let standins = [];
      try {
        await client.connect(transport, LIMIT);
        const created = await client.callTool({ name: 'kelvo_create_todo', arguments: { title: '실행 스크립트로' } }, undefined, LIMIT);
        const below = await descendants(transport.pid);
        if (c.serves === 'stand-in') {
          assert.equal(onlyText(created), '✓ 할 일 추가: "실행 스크립트로"');
          const listed = await client.callTool({ name: 'kelvo_list_todos', arguments: {} }, undefined, LIMIT);
          assert.match(onlyText(listed), /^미완료 1개\n\n📁 기타 · 1개\n  • \[[0-9a-f]{8}\] 실행 스크립트로$/u);
          standins = below.filter((p) => p.args.includes('kelvo-standin --socket'));
          assert.equal(standins.length, 1, JSON.stringify(below));
        } else {
          assert.equal(onlyText(created), NOT_RUNNING);
          assert.deepEqual(below, [], 'the server started processes of its own');
        }
      } finally {
        await client.close();
        removeContainer();
      }
      assert.deepEqual(stdoutErrors, []);

      const said = stderr().split('\n').filter((line) => line.startsWith('kelvo-mcp:'));
      if (c.serves === 'stand-in') {
        assert.equal(said.length, 1, stderr());
        const folder = `${escape(tmp.dir)}/kelvo-mcp\\.[A-Za-z0-9]+`;
        assert.match(said[0], new RegExp(`^kelvo-mcp: ${escape(c.reason(containerOf(bundle)))}; using the stand-in app on ${folder}/app\\.sock ` +
          'until the server exits\\. It keeps everything in memory and forgets it at exit\\.$'));
        assert.ok(await eventually(() => !alive(standins[0].pid)), `the stand-in ${standins[0].pid} is still running`);
      } else {
        assert.deepEqual(said, [`kelvo-mcp: ${c.reason(containerOf(bundle))}; using the app's socket ${appSocket}. ` +
          'While no app listens there, every call says to start Kelvo.'], stderr());
      }
      assert.ok(await eventually(() => readdirSync(tmp.dir).length === 0), `left in TMPDIR: ${readdirSync(tmp.dir)}`);
      tmp.remove();
    });
  }

  it('refuses a KELVO_MCP_STANDIN that is neither 1 nor 0', async () => {
    const env = { PATH: process.env.PATH, KELVO_BUILD_DIR: buildDir, KELVO_MCP_STANDIN: 'yes' };
    await assert.rejects(run(path.join(scripts, 'run.sh'), [], { env, timeout: LIMIT.timeout }), (error) => {
      assert.equal(error.code, 2);
      assert.equal(error.stdout, '');
      assert.match(error.stderr, /KELVO_MCP_STANDIN is 1 .*, 0 .* or unset, not yes/);
      return true;
    });
  });
});

describe("the stand-in on the app's own path", () => {
  // Folders left there would pass for an installed Kelvo from then on: run.sh
  // would start no stand-in and every call would say that Kelvo is not running.
  it('leaves no folder behind that run.sh would take for Kelvo', async () => {
    requireBinaries();
    const bundle = `com.kelvo.e2e-own-path-${process.pid}`;
    const socket = path.join(containerOf(bundle), 'Data/tmp/kelvo-mcp.sock');
    const missing = [];
    for (let dir = path.dirname(socket); !existsSync(dir); dir = path.dirname(dir)) missing.push(dir);
    assert.ok(missing.includes(containerOf(bundle)), `${containerOf(bundle)} is there before the test`);
    // No --socket: the home is the user database's, whatever HOME says.
    const env = { PATH: process.env.PATH, HOME: '/nonexistent-home', KELVO_MCP_BUNDLE_ID: bundle };
    try {
      const standin = await startStandin(socket, env);
      assert.ok(existsSync(socket));
      await standin.stop();
      assert.deepEqual(missing.filter((dir) => existsSync(dir)), []);
      const { stdout } = await run(standinBin, ['paths'], { env, timeout: LIMIT.timeout });
      assert.match(stdout, /^container-state absent$/m);
    } finally {
      for (const dir of missing) {
        try { rmdirSync(dir); } catch { /* not there, as it should be */ }
      }
    }
  });
});

describe('scripts/run.sh and a stand-in that dies', { timeout: 300_000 }, () => {
  /** A session through run.sh on the stand-in, its folder under a TMPDIR of its own, and what it says. */
  async function standinSession() {
    requireBinaries();
    const tmp = tempDir();
    const env = { PATH: process.env.PATH, HOME: path.join(tmp.dir, 'not-the-home'), TMPDIR: tmp.dir, KELVO_BUILD_DIR: buildDir, KELVO_MCP_STANDIN: '1' };
    const session = { ...runSh(env), tmp, closed: false };
    session.client.onclose = () => { session.closed = true; };
    await session.client.connect(session.transport, LIMIT);
    session.standins = async () => (await descendants(session.transport.pid)).filter((p) => p.args.includes('kelvo-standin --socket'));
    session.call = async (name, args = {}) => onlyText(await session.client.callTool({ name, arguments: args }, undefined, LIMIT));
    return session;
  }

  /** After the session: none of `pids` runs any more, the folder is gone, stdout was JSON-RPC only. */
  async function assertCleanedUp(session, pids) {
    for (const pid of pids) assert.ok(await eventually(() => !alive(pid)), `process ${pid} of the session is still running`);
    assert.ok(await eventually(() => readdirSync(session.tmp.dir).length === 0), `left in TMPDIR: ${readdirSync(session.tmp.dir)}`);
    assert.deepEqual(session.stdoutErrors, []);
    session.tmp.remove();
  }

  it('starts the stand-in again on the same socket, says so, and stops it at the end', async () => {
    const session = await standinSession();
    const pids = [];
    try {
      assert.equal(await session.call('kelvo_create_todo', { title: '먼저' }), '✓ 할 일 추가: "먼저"');
      const [first] = await session.standins();
      pids.push(first.pid);
      process.kill(first.pid, 'SIGKILL'); // as a crash would: socket and token stay behind
      assert.ok(await eventually(() => /^kelvo-mcp: the stand-in app stopped\b.*\bagain\b/m.test(session.stderr())), session.stderr());
      assert.equal(await session.call('kelvo_create_todo', { title: '다시' }), '✓ 할 일 추가: "다시"');
      // A new stand-in, with nothing of the first one's memory.
      assert.match(await session.call('kelvo_list_todos'), /^미완료 1개\n\n📁 기타 · 1개\n  • \[[0-9a-f]{8}\] 다시$/u);
      const now = await session.standins();
      assert.equal(now.length, 1, JSON.stringify(now));
      assert.notEqual(now[0].pid, first.pid);
      pids.push(...(await descendants(session.transport.pid)).map((p) => p.pid)); // the watcher too
    } finally {
      await session.client.close();
    }
    await assertCleanedUp(session, pids);
  });

  it('ends the session with a message when the stand-in cannot be started again', async () => {
    const session = await standinSession();
    const [standin] = await session.standins();
    const below = await descendants(session.transport.pid); // the stand-in and the watcher
    const socket = standin.args.match(/--socket (\S+)/)[1];
    try {
      // A folder in the socket's place, so that no stand-in can listen there any more.
      rmSync(socket);
      mkdirSync(socket);
      writeFileSync(path.join(socket, 'in-the-way'), '');
      process.kill(standin.pid, 'SIGKILL');
      assert.ok(await eventually(() => session.closed), `the server still runs after: ${session.stderr()}`);
    } finally {
      await session.client.close();
    }
    assert.match(session.stderr(), /^kelvo-mcp: the stand-in app stopped\b.*\bcould not be started again\b.*$/m);
    await assertCleanedUp(session, below.map((p) => p.pid));
  });
});

describe('scripts/run.sh set-up', { timeout: 900_000 }, () => {
  const BUILD_LIMIT = { timeout: 600_000 }; // the build of the two programs, two jobs at a time
  /** A private TMPDIR and build folder; the stand-in always, so no container is looked for. */
  function setupFolders() {
    const temp = tempDir();
    mkdirSync(path.join(temp.dir, 'tmp'));
    const build = path.join(temp.dir, 'build');
    const env = {
      PATH: process.env.PATH, HOME: path.join(temp.dir, 'home'), TMPDIR: path.join(temp.dir, 'tmp'),
      KELVO_BUILD_DIR: build, KELVO_MCP_STANDIN: '1', CMAKE_BUILD_PARALLEL_LEVEL: '2',
    };
    return { temp, build, env };
  }

  it('gives a server to each of four run.sh started together on a fresh build folder', async () => {
    const { temp, env } = setupFolders();
    const runs = [0, 1, 2, 3].map(() => runSh(env));
    try {
      const answers = await Promise.allSettled(runs.map(async ({ client, transport }, i) => {
        await client.connect(transport, BUILD_LIMIT);
        const created = await client.callTool({ name: 'kelvo_create_todo', arguments: { title: `함께 ${i}` } }, undefined, LIMIT);
        return onlyText(created);
      }));
      answers.forEach((answer, i) => {
        assert.deepEqual(answer, { status: 'fulfilled', value: `✓ 할 일 추가: "함께 ${i}"` }, runs[i].stderr());
        assert.deepEqual(runs[i].stdoutErrors, []);
      });
    } finally {
      await Promise.all(runs.map(({ client }) => client.close()));
      await eventually(() => readdirSync(env.TMPDIR).length === 0);
      temp.remove();
    }
  });

  it('keeps the build type that the build folder was configured with', async () => {
    const { temp, build, env } = setupFolders();
    const { client, transport, stderr } = runSh(env);
    try {
      await run('cmake', ['-S', path.dirname(scripts), '-B', build, '-DCMAKE_BUILD_TYPE=Release'], { timeout: LIMIT.timeout });
      await client.connect(transport, BUILD_LIMIT);
      assert.equal(client.getServerVersion()?.name, 'kelvo');
      assert.equal(buildType(build), 'Release', stderr());
    } finally {
      await client.close();
      await eventually(() => readdirSync(env.TMPDIR).length === 0);
      temp.remove();
    }
  });
});

describe('scripts/install.sh', { timeout: 600_000 }, () => {
  it('installs into the prefix asked for, prints how to register it, and the installed server answers', async () => {
    const temp = tempDir();
    const home = path.join(temp.dir, 'home');
    const defaultPrefix = path.join(home, '.local');
    // One build folder for all: the first run builds, the others only install.
    const { KELVO_INSTALL_PREFIX, ...outer } = process.env;
    const base = { ...outer, HOME: home, KELVO_INSTALL_BUILD_DIR: path.join(temp.dir, 'build') };
    const cases = [
      { how: 'a relative argument', args: ['relative/p'], prefix: path.join(temp.dir, 'relative/p') },
      { how: '--prefix', args: ['--prefix', path.join(temp.dir, 'with space')], prefix: path.join(temp.dir, 'with space') },
      { how: 'KELVO_INSTALL_PREFIX', env: { KELVO_INSTALL_PREFIX: path.join(temp.dir, 'p3') }, prefix: path.join(temp.dir, 'p3') },
      { how: 'the default', prefix: defaultPrefix },
    ];
    try {
      for (const c of cases) {
        const { stdout } = await run(path.join(scripts, 'install.sh'), c.args ?? [],
          { cwd: temp.dir, env: { ...base, ...c.env }, timeout: 300_000 });
        // The folder as the script names it: a relative prefix is taken as the
        // working folder really is, which on macOS is under /private/var, not
        // under the /var link that the temporary folder's path goes through.
        const snippet = JSON.parse(stdout.match(/^\{\n[\s\S]*?\n\}$/m)?.[0] ?? 'null');
        const server = snippet?.mcpServers?.kelvo?.command;
        assert.equal(typeof server, 'string', `${c.how}: ${stdout}`);
        assert.equal(realpathSync(server), realpathSync(path.join(c.prefix, 'bin/kelvo-mcp')), c.how);
        assert.ok(stdout.includes(`\n  ${server}\n`), `${c.how}: ${stdout}`);
        assert.deepEqual(snippet, { mcpServers: { kelvo: { command: server } } }, c.how);
        const quoted = server.replaceAll(' ', '\\ ');
        for (const line of [`claude mcp add -s user kelvo -- ${quoted}`, `codex mcp add kelvo -- ${quoted}`, `gemini mcp add -s user kelvo ${quoted}`])
          assert.ok(stdout.includes(`\n  ${line}\n`), `${c.how}: no "${line}" in\n${stdout}`);
        assert.ok(existsSync(path.join(c.prefix, 'bin/kelvo-standin')), c.how);
        assert.equal(buildType(base.KELVO_INSTALL_BUILD_DIR), 'Release', c.how);
        if (c.prefix !== defaultPrefix) assert.equal(existsSync(defaultPrefix), false, `${c.how} installed into ${defaultPrefix}`);

        // The installed binary, as a client registers it: no arguments, no settings.
        const client = new Client({ name: 'kelvo-e2e-install', version: '0.0.0' });
        try {
          await client.connect(new StdioClientTransport({ command: server, env: { PATH: process.env.PATH } }), LIMIT);
          assert.equal(client.getServerVersion()?.name, 'kelvo', c.how);
          const { tools } = await client.listTools();
          assert.deepEqual(tools.map((tool) => tool.name), CATALOGUE.map(([name]) => name), c.how);
        } finally {
          await client.close();
        }
      }
    } finally {
      temp.remove();
    }
  });
});
