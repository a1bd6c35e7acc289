// A shortened session through the MCP Inspector's command-line mode: each
// command starts its own kelvo-mcp, talks to the stand-in app given with -e,
// and prints the result as JSON.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { CATALOGUE, noonZone, onlyText, serverBin, sessionWithStandin } from './harness.mjs';

const inspectorBin = path.join(path.dirname(fileURLToPath(import.meta.url)), 'node_modules/.bin/mcp-inspector');
const RUN_LIMIT_MS = 60_000;

describe('a session through the Inspector CLI', { timeout: 180_000 }, () => {
  const zone = noonZone();
  const session = sessionWithStandin();

  // The socket reaches the server only through -e: the Inspector itself runs
  // without KELVO_MCP_SOCKET, so a lost -e would send the server elsewhere.
  const inspect = (...method) => {
    const { KELVO_MCP_SOCKET, ...env } = process.env;
    return promisify(execFile)(
      inspectorBin,
      ['--cli', '-e', `KELVO_MCP_SOCKET=${session.socket}`, '-e', `TZ=${zone.tz}`, serverBin, ...method],
      { env, timeout: RUN_LIMIT_MS });
  };
  const json = async (...method) => JSON.parse((await inspect(...method)).stdout);
  const callText = async (tool, ...args) =>
    onlyText(await json('--method', 'tools/call', '--tool-name', tool, ...args.flatMap((arg) => ['--tool-arg', arg])));

  it('lists the ten tools', async () => {
    const { tools } = await json('--method', 'tools/list');
    assert.deepEqual(tools.map((tool) => [tool.name, tool.inputSchema.required]), CATALOGUE);
  });

  it('creates a todo and lists it', async () => {
    assert.equal(await callText('kelvo_create_todo', 'title=인스펙터로 추가', 'project=도구', `dueDate=${zone.day(0)}`),
      '✓ 할 일 추가: "인스펙터로 추가"');
    assert.match(await callText('kelvo_list_todos'),
      /^미완료 1개\n\n📁 도구 · 1개\n  • \[[0-9a-f]{8}\] 인스펙터로 추가 · 오늘 🔴$/u);
  });

  it('fails with the server\'s message when a required argument is missing', async () => {
    await assert.rejects(inspect('--method', 'tools/call', '--tool-name', 'kelvo_create_memo', '--tool-arg', 'title=내용 없음'),
      (error) => {
        assert.notEqual(error.code, 0);
        assert.match(error.stderr, /MCP error -32602: title and content required/);
        return true;
      });
  });
});
