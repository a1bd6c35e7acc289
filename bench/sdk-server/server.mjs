// A comparison server for the benchmark, built on the MCP TypeScript SDK as
// such a server is usually written: an McpServer on the stdio transport with
// one registered tool, kelvo_list_todos, which asks the companion app for its
// todos over the app's Unix socket and answers with the listing text.
//
//   KELVO_MCP_SOCKET=/path/to/app.sock node server.mjs
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';

import { appPaths, callKelvo, failureMessage, isObject } from './bridge.mjs';
import { renderTodos } from './listing.mjs';

const paths = appPaths();

const text = (t) => ({ content: [{ type: 'text', text: t }] });

/** The listing, or the text that tells the user why the app could not be used. */
async function listTodos() {
  const { answer, errno } = await callKelvo(paths, 'list_todos');
  const data = answer === null ? null : answer.data;
  const todos = isObject(data) ? data.todos : null;
  if (!Array.isArray(todos) || !todos.every(isObject)) return text(failureMessage(errno));
  return text(renderTodos(todos));
}

const server = new McpServer({ name: 'kelvo', version: '1.0.0' });
server.registerTool('kelvo_list_todos', { description: 'Kelvo의 미완료 할 일 목록을 조회합니다.' }, listTodos);
await server.connect(new StdioServerTransport());
