// Waiting assertions and the page's landmarks, shared by the browser tests.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { closeSharedBrowser, screenshot, startDesktop } from "./harness.mjs";

// A test file's desktop tests share one browser, closed after them.
after(closeSharedBrowser);

// Retries `check` (which asserts) until it passes; rethrows its last failure.
export async function eventually(check, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

export async function textOf(locator) {
  return ((await locator.textContent({ timeout: 1000 })) ?? "").replace(/\s+/g, " ").trim();
}

// Waits until the locator's text contains every given text.
export async function expectText(locator, texts, timeoutMs = 5000) {
  const wanted = Array.isArray(texts) ? texts : [texts];
  await eventually(async () => {
    const seen = await textOf(locator.first());
    for (const text of wanted) assert.ok(seen.includes(text), `${locator}: expected "${text}" in: ${seen}`);
  }, timeoutMs);
}

export async function expectCount(locator, count, timeoutMs = 5000) {
  await eventually(async () => {
    const seen = await locator.count();
    assert.equal(seen, count, `${locator}: expected ${count}, seen ${seen}`);
  }, timeoutMs);
}

export async function expectAttribute(locator, name, value, timeoutMs = 5000) {
  await eventually(async () => {
    const seen = await locator.getAttribute(name, { timeout: 1000 });
    assert.equal(seen, value, `${locator} [${name}]: expected ${JSON.stringify(value)}, seen ${JSON.stringify(seen)}`);
  }, timeoutMs);
}

export const page$ = {
  root: (page) => page.locator("html"),
  footer: (page) => page.locator("footer"),
  rows: (page) => page.locator(".flow-row"),
  selectedRows: (page) => page.locator(".flow-row.selected"),
  cell: (row, column) => row.locator(`[col-id="${column}"]`),
  search: (page) => page.locator('input[aria-controls="query-complete"]'),
  queryErrors: (page) => page.locator(".query-errors"),
  captureButton: (page) => page.locator(".capture button.start, .capture button.stop"),
};

// A test against a fresh brelvo and browser context (the tests of a file
// share one browser, each in a context of its own); on failure the main
// window is saved to test-results/ before everything is stopped. Every test
// also requires that no usage event was sent and no page reported an error.
// `skip` (true or a reason) leaves the test out; `timeout` gives a test that
// does more (an install, a relaunch) longer than 90 s.
// The options object is read when the test starts, not copied here: a
// suite's `before` may still fill it in (the updater's install path).
export function desktopTest(name, body, options = {}) {
  test(name, { timeout: options.timeout ?? 90000, skip: options.skip ?? false }, async () => {
    const session = await startDesktop({ ...options, shareBrowser: true });
    try {
      await body(session);
      // No test's actions may send usage events: the build has no key.
      assert.deepEqual(session.invoked("send_telemetry_event"), []);
      // Nor may any page throw, or break the shell's content-security policy.
      assert.deepEqual(session.problems, []);
    } catch (error) {
      const file = `failure-${name.replace(/[^a-z0-9]+/gi, "-").toLowerCase()}`;
      await screenshot(session.main, file).catch(() => {});
      const log = session.app.output().trim();
      if (log) error.message += `\n--- brelvo output ---\n${log.slice(-2000)}`;
      throw error;
    } finally {
      await session.close();
    }
  });
}

// Waits until the main window shows the running listener.
export async function ready(page) {
  await expectText(page$.footer(page), "Listener active", 15000);
}
