#!/usr/bin/env node
// The release's entry for the MCP Registry, server.json (scripts/release.sh
// writes it, scripts/release-check.sh checks it):
//
//   node packaging/registry.mjs server-json VERSION REPOSITORY BUNDLE_URL BUNDLE
//     Prints server.json for version VERSION of the repository at REPOSITORY
//     (https://github.com/OWNER/NAME): the name io.github.OWNER/NAME, and one
//     package, the .mcpb file BUNDLE as BUNDLE_URL serves it, with its
//     SHA-256, started on stdio, with the server's two settings.
//   node packaging/registry.mjs check SERVER_JSON VERSION REPOSITORY BUNDLE
//     Validates SERVER_JSON against the registry's schema
//     (mcp-registry/server.schema.json) and checks what the schema cannot:
//     that it is version VERSION of the repository at REPOSITORY, named after
//     it, and that its package is the file BUNDLE (its name and SHA-256) on
//     the releases page of that version.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import Ajv from 'ajv';
import addFormats from 'ajv-formats';

const SCHEMA = JSON.parse(readFileSync(new URL('mcp-registry/server.schema.json', import.meta.url), 'utf8'));
const fail = (why) => {
  console.error(`registry: ${why}`);
  process.exit(1);
};
const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

/** The registry's name of the repository at `address`: io.github.OWNER/NAME. */
function registryName(address) {
  const match = /^https:\/\/github\.com\/([A-Za-z0-9._-]+)\/([A-Za-z0-9._-]+)$/.exec(address ?? '');
  if (!match) fail(`${address} is not https://github.com/OWNER/NAME`);
  return `io.github.${match[1]}/${match[2]}`;
}

function serverJson(version, address, bundleUrl, bundle) {
  return {
    $schema: SCHEMA.$id,
    name: registryName(address),
    title: 'Kelvo',
    description: 'Todos, projects and memos of the Kelvo task app on your Mac, for your assistant',
    version,
    websiteUrl: address,
    repository: { url: address, source: 'github' },
    packages: [
      {
        registryType: 'mcpb',
        identifier: bundleUrl,
        version,
        fileSha256: sha256(bundle),
        transport: { type: 'stdio' },
        environmentVariables: [
          {
            name: 'KELVO_MCP_SOCKET',
            description:
              "The full path of the Kelvo app's socket, for example that of the stand-in kelvo-standin. " +
              "Empty or unset: the socket in Kelvo's own container.",
            format: 'filepath',
            isRequired: false,
            isSecret: false,
          },
          {
            name: 'KELVO_MCP_BUNDLE_ID',
            description:
              'The bundle identifier of another build of Kelvo, whose container holds the socket. ' +
              'Empty or unset: com.kelvo.Kelvo. Not used when KELVO_MCP_SOCKET is set.',
            isRequired: false,
            isSecret: false,
          },
        ],
      },
    ],
  };
}

function check(file, version, address, bundle) {
  const entry = JSON.parse(readFileSync(file, 'utf8'));
  // `example` is an annotation of the registry's own, which JSON Schema does not define.
  const ajv = new Ajv({ allErrors: true });
  ajv.addVocabulary(['example']);
  addFormats(ajv);
  const validate = ajv.compile(SCHEMA);
  if (!validate(entry)) fail(`${file} does not validate against ${SCHEMA.$id}: ${ajv.errorsText(validate.errors)}`);

  const expect = (what, got, want) => {
    if (JSON.stringify(got) !== JSON.stringify(want)) fail(`${what} is ${JSON.stringify(got)}, not ${JSON.stringify(want)}`);
  };
  expect('$schema', entry.$schema, SCHEMA.$id);
  expect('the version', entry.version, version);
  expect('the repository', entry.repository, { url: address, source: 'github' });
  expect('the name', entry.name, registryName(address));
  expect('the packages', entry.packages.length, 1);
  const [bundled] = entry.packages;
  expect('the registry type', bundled.registryType, 'mcpb');
  expect('the package', bundled.identifier, `${address}/releases/download/v${version}/${basename(bundle)}`);
  expect('the version of the package', bundled.version, version);
  expect('the SHA-256 of the package', bundled.fileSha256, sha256(bundle));
  expect('the transport', bundled.transport, { type: 'stdio' });
  expect(
    'the environment variables',
    bundled.environmentVariables.map(({ name, isRequired }) => [name, isRequired]),
    [['KELVO_MCP_SOCKET', false], ['KELVO_MCP_BUNDLE_ID', false]],
  );
  console.log(`${file}: ${entry.name} ${version}, valid against ${SCHEMA.$id}; its package is ${basename(bundle)} (${bundled.fileSha256})`);
}

const [command, ...args] = process.argv.slice(2);
if (command === 'server-json' && args.length === 4) process.stdout.write(`${JSON.stringify(serverJson(...args), null, 2)}\n`);
else if (command === 'check' && args.length === 4) check(...args);
else {
  console.error('usage: registry.mjs server-json VERSION REPOSITORY BUNDLE_URL BUNDLE | check SERVER_JSON VERSION REPOSITORY BUNDLE');
  process.exit(2);
}
