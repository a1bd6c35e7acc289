#!/usr/bin/env node
// Checks release binaries with Node.js's standard library alone, on any
// platform, for what a Mac or a Linux machine would otherwise have to show:
//
//   node scripts/check-binary.mjs macos ARCHS FILE...
//     Each FILE holds exactly the Mach-O slices ARCHS (arm64,x86_64 for a
//     universal file), each an executable whose only dylibs are
//     /usr/lib/libSystem.B.dylib (and at most /usr/lib/libc++.1.dylib) and
//     whose minimum macOS is 11.0 or lower. An arm64 slice must carry a valid
//     ad-hoc code signature, as macOS on Apple silicon runs nothing unsigned:
//     its CodeDirectory is parsed and every page hash recomputed.
//   node scripts/check-binary.mjs linux ARCH FILE...
//     Each FILE is a 64-bit ELF executable for ARCH (x86_64, aarch64) that
//     is fully static: no program interpreter, no dynamic section.
//
// Prints one line for each slice or file checked; exits 1 when one fails.
import { readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';

const ALLOWED_DYLIBS = ['/usr/lib/libSystem.B.dylib', '/usr/lib/libc++.1.dylib'];
const MAX_MACOS = [11, 0, 0];

const CPU = { 0x01000007: 'x86_64', 0x0100000c: 'arm64' };
const LC = {
  LOAD_DYLIB: 0xc, LOAD_WEAK_DYLIB: 0x80000018, REEXPORT_DYLIB: 0x8000001f, LAZY_LOAD_DYLIB: 0x20,
  LOAD_UPWARD_DYLIB: 0x80000023, CODE_SIGNATURE: 0x1d, BUILD_VERSION: 0x32, VERSION_MIN_MACOSX: 0x24,
};
const DYLIB_COMMANDS = new Set([LC.LOAD_DYLIB, LC.LOAD_WEAK_DYLIB, LC.REEXPORT_DYLIB, LC.LAZY_LOAD_DYLIB, LC.LOAD_UPWARD_DYLIB]);
const MH_EXECUTE = 2;
const PLATFORM_MACOS = 1;
// Code signing: blob magics, slot types and CodeDirectory flags (Apple's cs_blobs.h).
const CSMAGIC_EMBEDDED_SIGNATURE = 0xfade0cc0;
const CSMAGIC_CODEDIRECTORY = 0xfade0c02;
const CSSLOT_CODEDIRECTORY = 0;
const CS_ADHOC = 0x2;
const CS_LINKER_SIGNED = 0x20000;
const HASH = { 1: ['sha1', 20], 2: ['sha256', 32], 3: ['sha256', 20] };

class Failure extends Error {}
const fail = (why) => { throw new Failure(why); };

const cString = (buf, at) => {
  const end = buf.indexOf(0, at);
  return buf.toString('utf8', at, end < 0 ? buf.length : end);
};
const version = (packed) => [packed >>> 16, (packed >>> 8) & 0xff, packed & 0xff];
const versionText = ([major, minor, patch]) => `${major}.${minor}${patch ? `.${patch}` : ''}`;
const notAbove = (a, b) => {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] < b[i];
  return true;
};

/** The slices of a Mach-O file: [{ arch, data }], one for a thin file. */
function slices(file) {
  const magic = file.readUInt32BE(0);
  if (magic === 0xcafebabe || magic === 0xcafebabf) {
    const wide = magic === 0xcafebabf;
    const count = file.readUInt32BE(4);
    const found = [];
    for (let i = 0; i < count; i++) {
      const at = 8 + i * (wide ? 32 : 20);
      const cpu = file.readUInt32BE(at);
      const offset = wide ? Number(file.readBigUInt64BE(at + 8)) : file.readUInt32BE(at + 8);
      const size = wide ? Number(file.readBigUInt64BE(at + 16)) : file.readUInt32BE(at + 12);
      if (offset + size > file.length) fail(`slice ${i} runs past the end of the file`);
      found.push({ arch: CPU[cpu] ?? `cpu 0x${cpu.toString(16)}`, data: file.subarray(offset, offset + size) });
    }
    return found;
  }
  if (file.readUInt32LE(0) === 0xfeedfacf) {
    const cpu = file.readUInt32LE(4);
    return [{ arch: CPU[cpu] ?? `cpu 0x${cpu.toString(16)}`, data: file }];
  }
  fail('not a 64-bit Mach-O file');
}

/** The load commands of one slice: [{ cmd, at, size }]. */
function loadCommands(slice) {
  if (slice.readUInt32LE(0) !== 0xfeedfacf) fail('the slice is not a 64-bit Mach-O image');
  if (slice.readUInt32LE(12) !== MH_EXECUTE) fail('not an executable (MH_EXECUTE)');
  const count = slice.readUInt32LE(16);
  const commands = [];
  for (let i = 0, at = 32; i < count; i++) {
    const cmd = slice.readUInt32LE(at);
    const size = slice.readUInt32LE(at + 4);
    if (size < 8 || at + size > slice.length) fail(`load command ${i} is malformed`);
    commands.push({ cmd, at, size });
    at += size;
  }
  return commands;
}

/**
 * Checks the embedded signature of one slice, ad-hoc, and recomputes every
 * page hash and every special slot it can. Returns a short description.
 */
function checkSignature(slice, command) {
  const dataOffset = slice.readUInt32LE(command.at + 8);
  const dataSize = slice.readUInt32LE(command.at + 12);
  if (dataOffset + dataSize > slice.length) fail('the code signature runs past the end of the slice');
  const blob = slice.subarray(dataOffset, dataOffset + dataSize);
  if (blob.readUInt32BE(0) !== CSMAGIC_EMBEDDED_SIGNATURE) fail('the code signature is no embedded-signature SuperBlob');
  const superLength = blob.readUInt32BE(4);
  if (superLength > dataSize) fail('the SuperBlob is longer than its load command says');
  const entries = new Map();
  for (let i = 0, count = blob.readUInt32BE(8); i < count; i++) {
    const type = blob.readUInt32BE(12 + i * 8);
    const offset = blob.readUInt32BE(16 + i * 8);
    if (offset + 8 > superLength) fail(`SuperBlob entry ${i} lies outside it`);
    const length = blob.readUInt32BE(offset + 4);
    if (offset + length > superLength) fail(`SuperBlob entry ${i} runs past its end`);
    entries.set(type, blob.subarray(offset, offset + length));
  }
  const cd = entries.get(CSSLOT_CODEDIRECTORY);
  if (!cd || cd.readUInt32BE(0) !== CSMAGIC_CODEDIRECTORY) fail('the signature has no CodeDirectory');
  const flags = cd.readUInt32BE(12);
  const hashOffset = cd.readUInt32BE(16);
  const identOffset = cd.readUInt32BE(20);
  const specialSlots = cd.readUInt32BE(24);
  const codeSlots = cd.readUInt32BE(28);
  const codeLimit = cd.readUInt32BE(32);
  const hashSize = cd.readUInt8(36);
  const hashType = cd.readUInt8(37);
  const pageSize = 2 ** cd.readUInt8(39);
  const [algorithm, size] = HASH[hashType] ?? fail(`unknown hash type ${hashType}`);
  if (hashSize !== size) fail(`hash size ${hashSize} does not fit hash type ${hashType}`);
  if (!(flags & CS_ADHOC)) fail('the signature is not ad-hoc');
  if (codeLimit !== dataOffset) fail(`the signature covers ${codeLimit} bytes, not all ${dataOffset} before it`);
  if (codeSlots !== Math.ceil(codeLimit / pageSize)) fail(`${codeSlots} page hashes for ${codeLimit} bytes of ${pageSize}-byte pages`);
  if (hashOffset + codeSlots * hashSize > cd.length || hashOffset < specialSlots * hashSize) fail('the hash slots lie outside the CodeDirectory');
  const hash = (bytes) => createHash(algorithm).update(bytes).digest().subarray(0, hashSize);
  for (let page = 0; page < codeSlots; page++) {
    const want = cd.subarray(hashOffset + page * hashSize, hashOffset + (page + 1) * hashSize);
    const got = hash(slice.subarray(page * pageSize, Math.min((page + 1) * pageSize, codeLimit)));
    if (!got.equals(want)) fail(`page ${page} (bytes from ${page * pageSize}) does not match its hash`);
  }
  // Special slot n (counted back from the code slots) holds the hash of the
  // blob of type n; a slot without a blob is all zeros. Slot 1, the
  // Info.plist, lies outside the file: only a zero there can be checked.
  for (let slot = 1; slot <= specialSlots; slot++) {
    const want = cd.subarray(hashOffset - slot * hashSize, hashOffset - (slot - 1) * hashSize);
    const zero = want.every((byte) => byte === 0);
    const blobOfSlot = entries.get(slot);
    if (slot === 1) {
      if (!zero) fail('the signature names an Info.plist, which a bare executable does not have');
    } else if (blobOfSlot ? !hash(blobOfSlot).equals(want) : !zero) {
      fail(`special slot ${slot} does not match ${blobOfSlot ? 'its blob' : 'a missing blob'}`);
    }
  }
  const kind = flags & CS_LINKER_SIGNED ? 'adhoc,linker-signed' : 'adhoc';
  return `signed ${kind} as "${cString(cd, identOffset)}", ${codeSlots} page hashes (${algorithm}) valid`;
}

function checkMacSlice({ arch, data }) {
  const dylibs = [];
  let minimum;
  let signature;
  for (const command of loadCommands(data)) {
    if (DYLIB_COMMANDS.has(command.cmd)) dylibs.push(cString(data, command.at + data.readUInt32LE(command.at + 8)));
    else if (command.cmd === LC.BUILD_VERSION) {
      if (data.readUInt32LE(command.at + 8) !== PLATFORM_MACOS) fail('the build version names another platform than macOS');
      minimum = version(data.readUInt32LE(command.at + 12));
    } else if (command.cmd === LC.VERSION_MIN_MACOSX) minimum = version(data.readUInt32LE(command.at + 8));
    else if (command.cmd === LC.CODE_SIGNATURE) signature = command;
  }
  const other = dylibs.filter((name) => !ALLOWED_DYLIBS.includes(name));
  if (other.length > 0) fail(`links ${other.join(', ')}`);
  if (!dylibs.includes(ALLOWED_DYLIBS[0])) fail(`does not link ${ALLOWED_DYLIBS[0]}`);
  if (!minimum) fail('names no minimum macOS version');
  if (!notAbove(minimum, MAX_MACOS)) fail(`needs macOS ${versionText(minimum)}, more than ${versionText(MAX_MACOS)}`);
  let signed = 'unsigned';
  if (signature) signed = checkSignature(data, signature);
  else if (arch === 'arm64') fail('carries no code signature, which macOS on Apple silicon requires');
  return `${arch}: macOS ${versionText(minimum)} or later, dylibs ${dylibs.join(', ')}; ${signed}`;
}

function checkMac(file, archs) {
  const found = slices(file);
  const names = found.map((slice) => slice.arch);
  if (names.slice().sort().join() !== archs.slice().sort().join()) fail(`holds ${names.join(', ')}, not ${archs.join(', ')}`);
  return found.map(checkMacSlice);
}

const ELF_MACHINE = { x86_64: 62, aarch64: 183 };
const PT_DYNAMIC = 2;
const PT_INTERP = 3;

function checkLinux(file, arch) {
  if (file.toString('latin1', 0, 4) !== '\x7fELF') fail('not an ELF file');
  if (file[4] !== 2 || file[5] !== 1) fail('not a 64-bit little-endian ELF file');
  if (![2, 3].includes(file.readUInt16LE(16))) fail('not an executable');
  const machine = file.readUInt16LE(18);
  if (machine !== ELF_MACHINE[arch]) fail(`built for machine ${machine}, not ${arch}`);
  const phOffset = Number(file.readBigUInt64LE(32));
  const phSize = file.readUInt16LE(54);
  for (let i = 0, count = file.readUInt16LE(56); i < count; i++) {
    const type = file.readUInt32LE(phOffset + i * phSize);
    if (type === PT_INTERP) fail('names a program interpreter: it is linked dynamically');
    if (type === PT_DYNAMIC) fail('has a dynamic section: it is linked dynamically');
  }
  return [`${arch}: static ELF executable`];
}

const [kind, archList, ...files] = process.argv.slice(2);
if (!['macos', 'linux'].includes(kind) || !archList || files.length === 0) {
  console.error('usage: check-binary.mjs macos ARCHS FILE... | check-binary.mjs linux ARCH FILE...');
  process.exit(2);
}
let failed = false;
for (const name of files) {
  try {
    const file = readFileSync(name);
    const lines = kind === 'macos' ? checkMac(file, archList.split(',')) : checkLinux(file, archList);
    for (const line of lines) console.log(`${name}: ${line}`);
  } catch (error) {
    if (!(error instanceof Failure || error instanceof RangeError)) throw error;
    console.error(`${name}: FAILED: ${error.message}`);
    failed = true;
  }
}
process.exitCode = failed ? 1 : 0;
