#!/usr/bin/env node
// The Claude Desktop bundle (.mcpb) of a release, around what `mcpb pack`
// does (scripts/release.sh calls each step):
//
//   node packaging/bundle.mjs manifest VERSION SERVER
//     Prints manifest.json. Its tools are the catalogue that SERVER (a
//     kelvo-mcp that runs here) answers to tools/list, names and
//     descriptions, so the bundle cannot name a tool the server lacks.
//   node packaging/bundle.mjs stamp BUNDLE EPOCH
//     Sets the time of every entry of the zip file BUNDLE to EPOCH (seconds,
//     UTC). `mcpb pack` stamps them with the time it runs, and nothing else
//     differs between two packs of the same files.
//   node packaging/bundle.mjs check BUNDLE BINARY
//     Checks the packed bundle: a manifest whose entry point is in it as a
//     file of mode 0755 with BINARY's bytes, and whose command runs it.
//     (`mcpb pack` never checks that the entry point exists.)
//   node packaging/bundle.mjs show BUNDLE NAME
//     Writes the entry NAME of the bundle to stdout (for `mcpb validate`).
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { inflateRawSync } from 'node:zlib';

const ENTRY_POINT = 'server/kelvo-mcp';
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

function manifest(version, server) {
  return {
    manifest_version: '0.2',
    name: 'kelvo-mcp',
    display_name: 'Kelvo',
    version,
    description:
      'Lets Claude work with your todos, projects and memos in Kelvo, the macOS task app: ' +
      'add, list, change and complete todos, write memos, and show a card on Kelvo\'s screen whose decision comes back to Claude.',
    long_description:
      'For people who use the Kelvo app on a Mac. Each tool call goes to the running Kelvo app over its local socket; ' +
      'nothing leaves the Mac. While Kelvo is not running, a tool call does nothing and says, in Korean, to start the app. ' +
      'The answers are short Korean texts, as Kelvo itself speaks Korean.',
    author: { name: 'The kelvo-mcp developers' },
    server: {
      type: 'binary',
      entry_point: ENTRY_POINT,
      mcp_config: { command: `\${__dirname}/${ENTRY_POINT}` },
    },
    tools: catalogue(server),
    compatibility: { platforms: ['darwin'] },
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

function check(file, binaryFile) {
  const zip = readFileSync(file);
  const all = entries(zip);
  const named = (name) => all.find((entry) => entry.name === name) ?? fail(`${file} has no ${name}`);
  const bundled = JSON.parse(contents(zip, named('manifest.json')).toString('utf8'));
  const entryPoint = bundled.server?.entry_point;
  if (entryPoint !== ENTRY_POINT) fail(`the entry point is ${entryPoint}, not ${ENTRY_POINT}`);
  if (bundled.server.mcp_config?.command !== `\${__dirname}/${entryPoint}`) fail('the command does not run the entry point');
  const server = named(entryPoint);
  if (server.mode !== 0o755) fail(`${entryPoint} has mode ${server.mode.toString(8)}, not 755`);
  if (!contents(zip, server).equals(readFileSync(binaryFile))) fail(`${entryPoint} is not ${binaryFile}`);
  console.log(`${file}: ${all.map((entry) => entry.name).join(', ')}; ${entryPoint} (0755) is ${binaryFile}; ${bundled.tools.length} tools`);
}

const [command, ...args] = process.argv.slice(2);
if (command === 'manifest' && args.length === 2) process.stdout.write(`${JSON.stringify(manifest(...args), null, 2)}\n`);
else if (command === 'stamp' && args.length === 2) stamp(...args);
else if (command === 'check' && args.length === 2) check(...args);
else if (command === 'show' && args.length === 2) {
  const zip = readFileSync(args[0]);
  process.stdout.write(contents(zip, entries(zip).find((entry) => entry.name === args[1]) ?? fail(`${args[0]} has no ${args[1]}`)));
} else {
  console.error('usage: bundle.mjs manifest VERSION SERVER | stamp BUNDLE EPOCH | check BUNDLE BINARY | show BUNDLE NAME');
  process.exit(2);
}
