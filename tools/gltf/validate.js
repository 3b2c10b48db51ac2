#!/usr/bin/env node
// Validates a glTF binary with gltf-validator and prints a JSON summary.
// Exit code: 0 no errors, 1 errors found, 2 could not run.
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
  const file = process.argv[2];
  if (!file) {
    console.error('usage: validate.js FILE.glb');
    return 2;
  }
  let validator;
  try {
    validator = require(path.join(__dirname, 'node_modules', 'gltf-validator'));
  } catch (e) {
    console.error('gltf-validator is not installed (run scripts/install-deps.sh)');
    return 2;
  }
  const bytes = new Uint8Array(fs.readFileSync(file));
  const report = await validator.validateBytes(bytes, {
    maxIssues: 200,
    // A .vrm file is self-contained; nothing outside it is read.
    externalResourceFunction: () => Promise.reject(new Error('external resources refused')),
  });
  const issues = report.issues;
  const summary = {
    file: path.basename(file),
    errors: issues.numErrors,
    warnings: issues.numWarnings,
    infos: issues.numInfos,
    hints: issues.numHints,
    messages: issues.messages.filter((m) => m.severity <= 1)
        .map((m) => ({code: m.code, severity: m.severity, pointer: m.pointer, message: m.message})),
  };
  console.log(JSON.stringify(summary, null, 2));
  return issues.numErrors > 0 ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => {
  console.error(String(e && e.stack || e));
  process.exit(2);
});
