// Runs the browser tests: node e2e/run.mjs [file filter...]
// Each *.test.mjs file runs on its own, one after another; the exit status
// is 1 when any test fails. E2E_TEST=<pattern> runs only the tests whose
// names match. BRELVO_BIN names the brelvo to test (default:
// ../build/release/brelvo, relative to ui/).
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { run } from "node:test";
import { spec } from "node:test/reporters";

const here = path.dirname(fileURLToPath(import.meta.url));
const filters = process.argv.slice(2);
const files = fs
  .readdirSync(here)
  .filter((name) => name.endsWith(".test.mjs"))
  .filter((name) => filters.length === 0 || filters.some((f) => name.includes(f)))
  .sort()
  .map((name) => path.join(here, name));

if (!fs.existsSync("/usr/bin/chromium") && !process.env.BRELVO_E2E_CHROMIUM) {
  console.error("e2e: /usr/bin/chromium is missing");
  process.exit(1);
}
if (files.length === 0) {
  console.error(`e2e: no test file matches ${filters.join(" ")}`);
  process.exit(1);
}

// Failure screenshots of an earlier run would mislead.
const results = path.join(here, "..", "test-results");
for (const name of fs.existsSync(results) ? fs.readdirSync(results) : [])
  if (name.startsWith("failure-")) fs.rmSync(path.join(results, name));

let failed = false;
const only = process.env.E2E_TEST;
const stream = run({ files, concurrency: 1, ...(only ? { testNamePatterns: [new RegExp(only)] } : {}) });
stream.on("test:fail", () => {
  failed = true;
});
stream.compose(spec).pipe(process.stdout);
stream.on("end", () => {
  if (failed) process.exitCode = 1;
});
