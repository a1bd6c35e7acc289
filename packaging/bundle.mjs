#!/usr/bin/env node
// The Claude Desktop bundle (.mcpb) of a release, around what `mcpb pack`
// does (scripts/release.sh calls each step):
//
//   node packaging/bundle.mjs manifest VERSION SERVER [REPOSITORY]
//     Prints manifest.json. Its tools are the catalogue that SERVER (a
//     kelvo-mcp that runs here) answers to tools/list, names and
//     descriptions, so the bundle cannot name a tool the server lacks. Its
//     links (homepage, repository, documentation, support) come from the
//     address REPOSITORY (https://github.com/OWNER/NAME); without one the
//     manifest has none.
//   node packaging/bundle.mjs stamp BUNDLE EPOCH
//     Sets the time of every entry of the zip file BUNDLE to EPOCH (seconds,
//     UTC). `mcpb pack` stamps them with the time it runs, and nothing else
//     differs between two packs of the same files.
//   node packaging/bundle.mjs check BUNDLE BINARY [REPOSITORY]
//     Checks the packed bundle: a manifest whose entry point is in it as a
//     file of mode 0755 with BINARY's bytes, and whose command runs it
//     (`mcpb pack` never checks that the entry point exists); the licence,
//     the notices and an icon of at least 512x512 beside it; and every field
//     a user sees in Claude Desktop read back: the licence, the keywords, the
//     settings and how they reach the server, the platform, and the links of
//     REPOSITORY (none without it).
//   node packaging/bundle.mjs show BUNDLE NAME
//     Writes the entry NAME of the bundle to stdout (for `mcpb validate`).
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { inflateRawSync } from 'node:zlib';

const ENTRY_POINT = 'server/kelvo-mcp';
const ICON = 'icon.png';
const ICON_MIN_SIZE = 512;
// The files that go into the bundle beside the manifest and the server.
const BESIDE = ['LICENSE', 'THIRD-PARTY-NOTICES.txt', ICON];
// The two settings of the server, each a string that is empty by default; an
// empty value makes the server take its default.
const SETTINGS = {
  socket_path: {
    variable: 'KELVO_MCP_SOCKET',
    title: 'Socket path',
    description:
      'The full path of the socket of the Kelvo app, for example that of the stand-in kelvo-standin. ' +
      'Leave it empty for the socket in Kelvo\'s own container.',
  },
  bundle_id: {
    variable: 'KELVO_MCP_BUNDLE_ID',
    title: 'Bundle identifier',
    description:
      'The bundle identifier of another build of Kelvo, whose container holds the socket. ' +
      'Leave it empty for com.kelvo.Kelvo. Not used when a socket path is set.',
  },
};
const fail = (why) => {
  console.error(`bundle: ${why}`);
  process.exit(1);
};

/** The tools that `server` lists, each { name, description }. */
function catalogue(server) {
  const lines = [
    { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'release', version: '1' } } },
    { jsonrpc: '2.0', method: 'notifications/initialized' },
    { jsonrpc: '2.0', id: 2, method: 'tools/list' },
  ].map((message) => JSON.stringify(message)).join('\n') + '\n';
  const run = spawnSync(server, [], { input: lines, encoding: 'utf8', timeout: 10_000 });
  if (run.status !== 0) fail(`${server} did not answer tools/list (${run.error?.message ?? `exit status ${run.status}`})`);
  const answer = run.stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line)).find((m) => m.id === 2);
  const tools = answer?.result?.tools;
  if (!Array.isArray(tools) || tools.length === 0) fail(`${server} listed no tools`);
  return tools.map(({ name, description }) => ({ name, description }));
}

/** The links of the repository at `address` (https://github.com/OWNER/NAME), or none. */
function links(address) {
  if (!address) return {};
  return {
    homepage: address,
    repository: { type: 'git', url: address },
    documentation: `${address}#readme`,
    support: `${address}/issues`,
  };
}

function manifest(version, server, address) {
  return {
    manifest_version: '0.3',
    name: 'kelvo-mcp',
    display_name: 'Kelvo',
    version,
    description:
      'Lets Claude work with your todos, projects and memos in Kelvo, the macOS task app: ' +
      'add, list, change and complete todos, write memos, and show a card on Kelvo\'s screen whose decision comes back to Claude.',
    long_description: [
      'For people who use the Kelvo app on a Mac. Each tool call goes to the running Kelvo app over its local socket. ' +
        'While Kelvo is not running, a tool call does nothing and says, in Korean, to start the app. ' +
        'The answers are short Korean texts, as Kelvo itself speaks Korean.',
      '**What leaves your Mac.** The results of the tool calls (the todos, projects and memos they list, create or change) ' +
        'go to Claude, and with your conversation to its provider, as with every MCP server. ' +
        'Kelvo\'s access token and its socket never leave the Mac: the server reads the token from the file beside the socket ' +
        'on each call and sends it only to Kelvo, over that local socket, and it opens no network connection.',
      '**Settings.** Both are optional. *Socket path* points the server at another socket, such as the one of the stand-in ' +
        'app `kelvo-standin`; *Bundle identifier* names another build of Kelvo. Left empty, the server finds Kelvo by itself.',
    ].join('\n\n'),
    author: { name: 'The kelvo-mcp developers' },
    ...links(address),
    icon: ICON,
    server: {
      type: 'binary',
      entry_point: ENTRY_POINT,
      mcp_config: {
        command: `\${__dirname}/${ENTRY_POINT}`,
        env: Object.fromEntries(Object.entries(SETTINGS).map(([key, { variable }]) => [variable, `\${user_config.${key}}`])),
      },
    },
    tools: catalogue(server),
    keywords: ['kelvo', 'todo', 'tasks', 'projects', 'memos', 'macos', 'productivity'],
    license: 'MIT',
    compatibility: { platforms: ['darwin'] },
    user_config: Object.fromEntries(
      Object.entries(SETTINGS).map(([key, { title, description }]) => [
        key,
        { type: 'string', title, description, required: false, default: '' },
      ]),
    ),
  };
}

// The zip layout (APPNOTE.TXT): local headers, the central directory, its end record.
const LOCAL = 0x04034b50;
const CENTRAL = 0x02014b50;
const END = 0x06054b50;

/** The entries of a zip file from its central directory: { name, at, header, mode, method, size }. */
function entries(zip) {
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  if (end < 0 || zip.readUInt32LE(end) !== END) fail('no end of central directory: not a zip file');
  const found = [];
  for (let i = 0, at = zip.readUInt32LE(end + 16), count = zip.readUInt16LE(end + 10); i < count; i++) {
    if (zip.readUInt32LE(at) !== CENTRAL) fail(`central directory entry ${i} is malformed`);
    const nameLength = zip.readUInt16LE(at + 28);
    const header = zip.readUInt32LE(at + 42);
    if (zip.readUInt32LE(header) !== LOCAL) fail(`the local header of entry ${i} is missing`);
    found.push({
      name: zip.toString('utf8', at + 46, at + 46 + nameLength),
      at,
      header,
      method: zip.readUInt16LE(at + 10),
      compressed: zip.readUInt32LE(at + 20),
      mode: (zip.readUInt32LE(at + 38) >>> 16) & 0o7777,
    });
    at += 46 + nameLength + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32);
  }
  return found;
}

/** The bytes of one entry. */
function contents(zip, entry) {
  const start = entry.header + 30 + zip.readUInt16LE(entry.header + 26) + zip.readUInt16LE(entry.header + 28);
  const data = zip.subarray(start, start + entry.compressed);
  if (entry.method === 0) return data;
  if (entry.method === 8) return inflateRawSync(data);
  fail(`${entry.name} is compressed with method ${entry.method}`);
}

function stamp(file, epoch) {
  const zip = readFileSync(file);
  const when = new Date(Number(epoch) * 1000);
  if (Number.isNaN(when.getTime()) || when.getUTCFullYear() < 1980) fail(`${epoch} is no time a zip file can hold`);
  const time = (when.getUTCHours() << 11) | (when.getUTCMinutes() << 5) | (when.getUTCSeconds() >> 1);
  const date = ((when.getUTCFullYear() - 1980) << 9) | ((when.getUTCMonth() + 1) << 5) | when.getUTCDate();
  for (const entry of entries(zip)) {
    zip.writeUInt16LE(time, entry.at + 12);
    zip.writeUInt16LE(date, entry.at + 14);
    zip.writeUInt16LE(time, entry.header + 10);
    zip.writeUInt16LE(date, entry.header + 12);
  }
  writeFileSync(file, zip);
}

/** Width and height of a PNG file, from its IHDR chunk. */
function pngSize(bytes, name) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (bytes.length < 24 || !bytes.subarray(0, 8).equals(signature) || bytes.toString('ascii', 12, 16) !== 'IHDR') {
    fail(`${name} is not a PNG file`);
  }
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

function check(file, binaryFile, address) {
  const zip = readFileSync(file);
  const all = entries(zip);
  const named = (name) => all.find((entry) => entry.name === name) ?? fail(`${file} has no ${name}`);
  const bundled = JSON.parse(contents(zip, named('manifest.json')).toString('utf8'));
  const shown = (value) => (value === undefined ? 'absent' : JSON.stringify(value));
  const expect = (what, got, want) => {
    if (shown(got) !== shown(want)) fail(`${what} is ${shown(got)}, not ${shown(want)}`);
  };
  const entryPoint = bundled.server?.entry_point;
  if (entryPoint !== ENTRY_POINT) fail(`the entry point is ${entryPoint}, not ${ENTRY_POINT}`);
  if (bundled.server.mcp_config?.command !== `\${__dirname}/${entryPoint}`) fail('the command does not run the entry point');
  const server = named(entryPoint);
  if (server.mode !== 0o755) fail(`${entryPoint} has mode ${server.mode.toString(8)}, not 755`);
  if (!contents(zip, server).equals(readFileSync(binaryFile))) fail(`${entryPoint} is not ${binaryFile}`);
  for (const name of BESIDE) {
    if (contents(zip, named(name)).length === 0) fail(`${name} is empty`);
  }

  expect('manifest_version', bundled.manifest_version, '0.3');
  expect('the licence', bundled.license, 'MIT');
  if (!Array.isArray(bundled.keywords) || bundled.keywords.length === 0 || !bundled.keywords.includes('kelvo')) {
    fail(`the keywords are ${JSON.stringify(bundled.keywords)}`);
  }
  expect('the platforms', bundled.compatibility?.platforms, ['darwin']);
  expect('the icon', bundled.icon, ICON);
  const [width, height] = pngSize(contents(zip, named(ICON)), ICON);
  if (width !== height || width < ICON_MIN_SIZE) fail(`${ICON} is ${width}x${height}, not square of at least ${ICON_MIN_SIZE}`);
  expect('the settings', Object.keys(bundled.user_config ?? {}), Object.keys(SETTINGS));
  for (const [key, { variable }] of Object.entries(SETTINGS)) {
    const setting = bundled.user_config[key];
    expect(`the setting ${key}`, [setting.type, setting.required, setting.default], ['string', false, '']);
    if (!setting.title || !setting.description) fail(`the setting ${key} has no title or description`);
    expect(`${variable} of the server`, bundled.server.mcp_config.env?.[variable], `\${user_config.${key}}`);
  }
  expect('the variables of the server', Object.keys(bundled.server.mcp_config.env), Object.values(SETTINGS).map((s) => s.variable));
  for (const said of ['What leaves your Mac', 'never leave the Mac']) {
    if (!bundled.long_description?.includes(said)) fail(`the long description does not say "${said}"`);
  }
  const wanted = links(address);
  for (const field of ['homepage', 'repository', 'documentation', 'support']) expect(field, bundled[field], wanted[field]);
  console.log(
    `${file}: ${all.map((entry) => entry.name).join(', ')}; ${entryPoint} (0755) is ${binaryFile}; ${bundled.tools.length} tools; ` +
      `icon ${width}x${height}; ${address ? `links to ${address}` : 'no links'}`,
  );
}

const [command, ...args] = process.argv.slice(2);
if (command === 'manifest' && (args.length === 2 || args.length === 3)) {
  process.stdout.write(`${JSON.stringify(manifest(...args), null, 2)}\n`);
} else if (command === 'stamp' && args.length === 2) stamp(...args);
else if (command === 'check' && (args.length === 2 || args.length === 3)) check(...args);
else if (command === 'show' && args.length === 2) {
  const zip = readFileSync(args[0]);
  process.stdout.write(contents(zip, entries(zip).find((entry) => entry.name === args[1]) ?? fail(`${args[0]} has no ${args[1]}`)));
} else {
  console.error('usage: bundle.mjs manifest VERSION SERVER [REPOSITORY] | stamp BUNDLE EPOCH | check BUNDLE BINARY [REPOSITORY] | show BUNDLE NAME');
  process.exit(2);
}
