// The run command as an MCP client starts it: scripts/run.sh builds, finds no
// app, starts the stand-in on a private socket, says so once on stderr, keeps
// stdout for JSON-RPC, and removes the stand-in when the server exits.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { buildDir, requireBinaries } from './harness.mjs';

const runScript = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../scripts/run.sh');
const LIMIT = { timeout: 120_000 }; // the first call may wait for a build

describe('scripts/run.sh', { timeout: 180_000 }, () => {
  it('serves a session on the stand-in app when no app is there, and cleans up after', async () => {
    requireBinaries();
    const transport = new StdioClientTransport({
      command: runScript,
      // A bundle that no app has, so that a Kelvo app on this machine is left alone.
      env: { PATH: process.env.PATH, HOME: process.env.HOME, KELVO_BUILD_DIR: buildDir, KELVO_MCP_BUNDLE_ID: 'com.kelvo.e2e-absent' },
      stderr: 'pipe',
    });
    let stderr = '';
    transport.stderr.setEncoding('utf8');
    transport.stderr.on('data', (chunk) => { stderr += chunk; });
    const client = new Client({ name: 'kelvo-e2e-run', version: '0.0.0' });
    const stdoutErrors = [];
    client.onerror = (error) => stdoutErrors.push(error); // a line on stdout that is not JSON-RPC
    try {
      await client.connect(transport, LIMIT);
      const created = await client.callTool({ name: 'kelvo_create_todo', arguments: { title: '실행 스크립트로' } }, undefined, LIMIT);
      assert.equal(created.content[0].text, '✓ 할 일 추가: "실행 스크립트로"');
      const listed = await client.callTool({ name: 'kelvo_list_todos', arguments: {} }, undefined, LIMIT);
      assert.match(listed.content[0].text, /^미완료 1개\n\n📁 기타 · 1개\n  • \[[0-9a-f]{8}\] 실행 스크립트로$/u);
    } finally {
      await client.close();
    }
    assert.deepEqual(stdoutErrors, []);

    const said = stderr.split('\n').filter((line) => line.startsWith('kelvo-mcp:'));
    assert.equal(said.length, 1, stderr);
    const match = said[0].match(/^kelvo-mcp: no Kelvo app at .*\/Library\/Containers\/com\.kelvo\.e2e-absent\/Data\/tmp\/kelvo-mcp\.sock; using the stand-in app on (\/.+)\/app\.sock until the server exits$/);
    assert.ok(match, said[0]);

    // The watcher notices the server's exit within a second or so.
    const folder = match[1];
    for (let i = 0; i < 100 && existsSync(folder); i++) await sleep(100);
    assert.equal(existsSync(folder), false, `${folder} is still there`);
  });
});
