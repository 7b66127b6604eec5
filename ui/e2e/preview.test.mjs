// The built page on its own, without the shell's bridge: preview mode with
// its sample flows.
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, screenshot, startStatic, watchPage } from "./lib/harness.mjs";
import { expectCount, expectText, page$ } from "./lib/checks.mjs";

describe("preview", () => {
  let server;
  let profile;
  let context;
  before(async () => {
    server = await startStatic();
    profile = await fs.mkdtemp(path.join(os.tmpdir(), "brelvo-e2e-preview-"));
    context = await launchBrowser(profile);
  });
  after(async () => {
    await context?.close();
    await server?.close();
    if (profile) await fs.rm(profile, { recursive: true, force: true });
  });

  test("sample flows and query answers", { timeout: 60000 }, async () => {
    const problems = [];
    const page = watchPage(context.pages()[0] ?? (await context.newPage()), [], problems);
    try {
      await page.goto(`${server.base}/index.html`);
      assert.equal(await page.evaluate(() => typeof window.__BRELVO_SHELL__), "undefined");
      await expectCount(page$.rows(page), 7, 15000);
      await expectText(page$.footer(page), "7 loaded");

      const search = page$.search(page);
      await search.fill("is:flagged");
      await expectCount(page$.rows(page), 2);

      await search.fill("size:big");
      await expectCount(page$.rows(page), 7);
      await expectText(page$.queryErrors(page), '"size:" wants a comparison like >100kb');
      assert.deepEqual(problems, []);
    } catch (error) {
      await screenshot(page, "failure-preview").catch(() => {});
      throw error;
    }
  });
});
