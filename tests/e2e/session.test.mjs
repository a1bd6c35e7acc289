// A user's session with kelvo-mcp through the official MCP TypeScript SDK
// client: the SDK spawns the built server on stdio, and a stand-in app on a
// private socket plays Kelvo. Each step builds on the one before.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { LATEST_PROTOCOL_VERSION, McpError } from '@modelcontextprotocol/sdk/types.js';
import { CATALOGUE, NOT_RUNNING, decide, noonZone, onlyText, serverBin, serverEnv, sessionWithStandin, startStandin } from './harness.mjs';

const CALL_LIMIT = { timeout: 15_000 }; // a hung server fails the step instead of the run

describe('a session through the SDK client', { timeout: 120_000 }, () => {
  const zone = noonZone();
  const session = sessionWithStandin();
  let client, transport;
  const initialize = {}; // the handshake as it went over the wire
  let serverStderr = '';

  const call = (name, args = {}) => client.callTool({ name, arguments: args }, undefined, CALL_LIMIT);
  // One text item and nothing else: no isError flag, no structured content.
  const text = async (name, args) => onlyText(await call(name, args));

  before(async () => {
    transport = new StdioClientTransport({ command: serverBin, args: [], env: serverEnv(session.socket, zone), stderr: 'pipe' });
    transport.stderr.setEncoding('utf8');
    transport.stderr.on('data', (chunk) => { serverStderr += chunk; });
    // Watch the initialize request and its answer on their way.
    const send = transport.send.bind(transport);
    transport.send = (message, options) => {
      if (message.method === 'initialize') initialize.request = message;
      return send(message, options);
    };
    let onmessage;
    Object.defineProperty(transport, 'onmessage', {
      get: () => onmessage,
      set: (handler) => {
        onmessage = (message, extra) => {
          if (initialize.request && message.id === initialize.request.id) initialize.response = message;
          handler(message, extra);
        };
      },
    });
    client = new Client({ name: 'kelvo-e2e', version: '0.0.0' });
    await client.connect(transport, CALL_LIMIT);
  });

  after(async () => {
    await client?.close();
  });

  it('completes the initialize handshake on the version the SDK asks for', () => {
    assert.equal(initialize.request.params.protocolVersion, LATEST_PROTOCOL_VERSION);
    assert.deepEqual(initialize.response.result, {
      protocolVersion: LATEST_PROTOCOL_VERSION,
      capabilities: { tools: {} },
      serverInfo: { name: 'kelvo', version: '1.0.0' },
    });
    assert.deepEqual(client.getServerVersion(), { name: 'kelvo', version: '1.0.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  });

  it('lists the ten tools in catalogue order with their required arguments', async () => {
    const { tools } = await client.listTools(undefined, CALL_LIMIT);
    assert.deepEqual(tools.map((tool) => [tool.name, tool.inputSchema.required]), CATALOGUE);
    for (const tool of tools) {
      assert.equal(tool.inputSchema.type, 'object');
      assert.match(tool.description, /\p{Script=Hangul}/u); // every description is Korean
    }
  });

  let reportId, passportId;
  const today = zone.day(0);
  const later = zone.day(2);

  it('creates todos in two projects, due today and at a later time', async () => {
    assert.equal(await text('kelvo_create_todo', { title: '보고서 쓰기', project: '회사', dueDate: today, priority: 'high' }),
      '✓ 할 일 추가: "보고서 쓰기"');
    // Written in UTC at a local hour whose UTC date is another day (unless the
    // zone is UTC itself): the label must come from the local day.
    const dueAt = zone.at(2, zone.hours >= 0 ? '00:30' : '23:30');
    assert.equal(await text('kelvo_create_todo', { title: '여권 갱신', project: '개인', dueDate: dueAt, note: '사진 준비' }),
      '✓ 할 일 추가: "여권 갱신"');
  });

  it('lists both, grouped by project, soonest first, with short ids and labels', async () => {
    const listing = await text('kelvo_list_todos');
    const want = new RegExp([
      '^미완료 2개',
      '',
      '📁 회사 · 1개',
      '  • \\[([0-9a-f]{8})\\] 보고서 쓰기 · 오늘 🔴',
      '',
      '📁 개인 · 1개',
      `  • \\[([0-9a-f]{8})\\] 여권 갱신 · ~${later.slice(5)}$`,
    ].join('\n'), 'u');
    const match = listing.match(want);
    assert.ok(match, `unexpected listing:\n${listing}`);
    [, reportId, passportId] = match;
  });

  it('renames a todo by its short id', async () => {
    assert.equal(await text('kelvo_update_todo', { id: reportId, newTitle: '보고서 마무리' }), '✓ 수정: "보고서 마무리"');
    const listing = await text('kelvo_list_todos');
    assert.match(listing, new RegExp(`^  • \\[${reportId}\\] 보고서 마무리 · 오늘 🔴$`, 'mu'));
    assert.doesNotMatch(listing, /보고서 쓰기/);
  });

  it('completes it, and it leaves the list', async () => {
    assert.equal(await text('kelvo_complete_todo', { id: reportId }), '✓ 완료: "보고서 마무리"');
    assert.equal(await text('kelvo_list_todos'),
      `미완료 1개\n\n📁 개인 · 1개\n  • [${passportId}] 여권 갱신 · ~${later.slice(5)}`);
  });

  it('deletes the other by a part of its title, and nothing is left', async () => {
    assert.equal(await text('kelvo_delete_todo', { title: '여권' }), '🗑 삭제: "여권 갱신"');
    assert.equal(await text('kelvo_list_todos'), '미완료 할 일 없음');
  });

  it('says when a todo cannot be found, in the app\'s words', async () => {
    assert.match(await text('kelvo_complete_todo', { id: passportId }), /^❌ \S/);
  });

  it('creates a project once and finds it the second time', async () => {
    const project = { name: '사이드 프로젝트', type: '팀사이드', color: 'A78BFF', startDate: today };
    assert.equal(await text('kelvo_create_project', project), '✓ 프로젝트 생성: "사이드 프로젝트"');
    assert.equal(await text('kelvo_create_project', project), '· 이미 있는 프로젝트: "사이드 프로젝트"');
    assert.equal(await text('kelvo_list_projects'), '사이드 프로젝트');
  });

  it('writes a memo', async () => {
    assert.equal(await text('kelvo_create_memo', { title: '회의록', content: '다음 주 배포 / 롤백 계획 "초안"' }),
      '✓ 메모 작성: "회의록"');
  });

  it('shows a card and hands back the user\'s decision once', async () => {
    const shown = await text('kelvo_surface', {
      message: '배포 전에 실패한 테스트 3개를 확인해 주세요',
      context: ['CI 실패: e2e', '브랜치 main'],
      routes: [
        { key: 'fix-now', title: '지금 고치기', detail: '배포를 멈추고 수정', eta: '30분' },
        { key: 'later', title: '나중에' },
      ],
      issueCount: 3,
      priority: 'high',
    });
    const match = shown.match(/^✓ 카드 표시됨 \(surfaceId: (.+)\)$/u);
    assert.ok(match, shown);
    const surfaceId = match[1];

    await decide(session.socket, surfaceId, 'approve', '--route', 'fix-now', '--note', '바로 진행');
    const responses = JSON.parse(await text('kelvo_surface_responses'));
    assert.deepEqual(responses, [{ surfaceId, decision: 'approve', routeKey: 'fix-now', note: '바로 진행' }]);
    assert.equal(await text('kelvo_surface_responses'), '대기 중 응답 없음');
  });

  it('refuses a call without its required argument as a JSON-RPC error', async () => {
    const refusals = [
      ['kelvo_create_todo', { project: '회사' }, -32602, 'title required'],
      ['kelvo_create_project', { name: '' }, -32602, 'name required'],
      ['kelvo_update_todo', { newTitle: '새 제목' }, -32602, 'id or title required'],
      ['kelvo_delete_todo', { id: 12 }, -32602, 'id or title required'],
      ['kelvo_create_memo', { title: '제목만' }, -32602, 'title and content required'],
      ['kelvo_surface', { message: '' }, -32602, 'message required'],
      ['kelvo_nope', {}, -32601, 'unknown tool: kelvo_nope'],
    ];
    for (const [name, args, code, message] of refusals) {
      await assert.rejects(call(name, args), (error) => {
        assert.ok(error instanceof McpError, `${name}: ${error}`);
        assert.equal(error.code, code, name);
        assert.equal(error.message, `MCP error ${code}: ${message}`);
        return true;
      });
    }
    // None of them reached the app.
    assert.equal(await text('kelvo_list_todos'), '미완료 할 일 없음');
  });

  it('tells the user to start the app when it stops, and goes on when it is back', async () => {
    await session.standin.stop();
    assert.equal(await text('kelvo_list_todos'), NOT_RUNNING);
    assert.equal(await text('kelvo_create_todo', { title: '앱 없이' }), NOT_RUNNING);

    // A new app on the same path, with a new token: the same session goes on.
    session.standin = await startStandin(session.socket);
    assert.equal(await text('kelvo_create_todo', { title: '다시 연결됨', dueDate: zone.day(-1) }), '✓ 할 일 추가: "다시 연결됨"');
    assert.match(await text('kelvo_list_todos'),
      new RegExp(`^미완료 1개\n\n📁 기타 · 1개\n  • \\[[0-9a-f]{8}\\] 다시 연결됨 · ${zone.day(-1).slice(5)} ⏰$`, 'u'));
  });

  it('never wrote to standard error', () => {
    assert.equal(serverStderr, '');
  });
});
