// The tool drawers and the breakpoints panel in the real application:
// rules that answer for the upstream, paused exchanges released from the
// page, composed requests and HAR files written and read back.
import assert from "node:assert/strict";
import http from "node:http";
import path from "node:path";
import fs from "node:fs/promises";
import { after, before, describe } from "node:test";
import { startUpstream } from "./lib/harness.mjs";
import { desktopTest, eventually, expectCount, expectText, page$, ready } from "./lib/checks.mjs";
import { pauseRequests, runCommand, saveRule } from "./lib/app.mjs";

let upstream;
// Answers every request with the headers it arrived with, as JSON.
let echo;
before(async () => {
  upstream = await startUpstream();
  echo = http.createServer((req, res) => {
    req.resume();
    const body = JSON.stringify({ url: req.url, headers: req.headers });
    res.writeHead(200, { "content-type": "application/json", "content-length": Buffer.byteLength(body) });
    res.end(body);
  });
  await new Promise((resolve) => echo.listen(0, "127.0.0.1", resolve));
});
after(() => {
  upstream?.close();
  echo?.close();
});
const echoUrl = (pathAndQuery) => `http://127.0.0.1:${echo.address().port}${pathAndQuery}`;

const drawer = (page) => page.locator("aside.drawer");
const saves = (session) => session.invoked("save_rule").map((frame) => frame.args.rule);

describe("tool drawers", () => {
  desktopTest("a mock rule written in the rules drawer answers until it is switched off", async (session) => {
    const { main } = session;
    await ready(main);
    await runCommand(main, "Open Rules");
    const rules = drawer(main);
    await expectText(rules.locator("h2"), "Rules");
    await rules.getByRole("button", { name: "MOCK", exact: true }).click();
    await rules.getByLabel("Rule name").fill("teapot");
    await rules.getByLabel("URL pattern").fill("127.0.0.1*");
    await rules.getByLabel("Response body").fill("teapot");
    // Each keystroke writes the target; 4 and 41 are no status and leave 200.
    const status = rules.getByLabel("Status", { exact: true });
    await status.fill("");
    await status.pressSequentially("418");
    assert.equal(await status.inputValue(), "418");
    await rules.getByRole("button", { name: "Add rule" }).click();
    const row = rules.locator(".saved .rule");
    await expectCount(row, 1);
    await expectText(row.locator(".rule-line"), "Mock Response · 127.0.0.1* → 418");
    assert.deepEqual(
      saves(session).map((rule) => rule.target),
      ['{"status":418,"headers":[],"body":"teapot","delayMs":0,"disconnect":false}'],
    );

    const mocked = await session.curl(upstream.url("/json?q=mock"));
    assert.equal(mocked.status, 418);
    assert.equal(mocked.body, "teapot");
    await main.keyboard.press("Escape");
    await drawer(main).waitFor({ state: "detached", timeout: 5000 });
    const listed = page$.rows(main).filter({ hasText: upstream.url("/json?q=mock") });
    await eventually(async () => {
      const classes = (await listed.getAttribute("class", { timeout: 1000 })) ?? "";
      assert.match(classes, /\bhas-rules\b/);
      assert.match(classes, /\btone-warning\b/);
    });
    await page$.cell(listed, "host").click();
    const hits = main.locator("aside.detail .rule-hits");
    await expectText(hits.locator("summary"), "Rule hits 1");
    await expectText(hits.locator(".rule-chip"), "MOCK");

    await runCommand(main, "Open Rules");
    await drawer(main).getByRole("checkbox", { name: "Disable rule" }).click();
    await drawer(main).locator(".saved .rule.disabled").waitFor({ timeout: 5000 });
    const real = await session.curl(upstream.url("/json?q=real"));
    assert.equal(real.status, 200);
    assert.deepEqual(JSON.parse(real.body), { ok: true, q: "real" });
  });

  desktopTest(
    "a long delay is held at the largest exact integer, and Map Local needs an absolute path",
    async (session) => {
      const { main } = session;
      await ready(main);
      await runCommand(main, "Open Rules");
      const rules = drawer(main);
      await rules.getByRole("button", { name: "NETWORK", exact: true }).click();
      await rules.getByLabel("Rule name").fill("slow");
      await rules.getByLabel("URL pattern").fill("127.0.0.1*");
      await rules.getByLabel("Delay before forwarding (ms)").fill("9".repeat(30));
      await rules.getByRole("button", { name: "Add rule" }).click();
      await expectCount(rules.locator(".saved .rule"), 1);
      assert.equal(JSON.parse(saves(session)[0].target).delayMs, Number.MAX_SAFE_INTEGER);

      await rules.getByRole("button", { name: "MAP LOCAL", exact: true }).click();
      await rules.getByLabel("Rule name").fill("local");
      await rules.getByLabel("URL pattern").fill("127.0.0.1*");
      await rules.getByLabel("Target").fill("fixtures/a.json");
      await rules.getByRole("button", { name: "Add rule" }).click();
      await expectText(rules.getByRole("alert"), "Use an absolute file path");
      assert.equal(saves(session).length, 1);
    },
  );

  desktopTest("a paused request is edited, refused, aborted and released from the panel", async (session) => {
    const { main } = session;
    await ready(main);
    await saveRule(session, pauseRequests("bp-1"));
    const panel = main.locator(".breakpoint-panel");
    const card = panel.locator(".breakpoint-card");

    // Edited URL and Apply & Continue: the upstream sees the new URL.
    const first = session.curl(echoUrl("/json"), ["-H", "X-Client: one"]);
    await expectText(panel.locator(".bp-head b"), "1 paused", 1000);
    assert.match((await card.locator(".bp-countdown").textContent()).trim(), /^[45]m \d\ds$/);
    await card.getByRole("button", { name: "Edit" }).click();
    await eventually(async () => assert.match(await card.getByLabel("Headers").inputValue(), /X-Client: one/));
    await card.getByLabel("URL", { exact: true }).fill(echoUrl("/json?edited=1"));
    await card.getByRole("button", { name: "Apply & Continue" }).click();
    const edited = await first;
    assert.equal(edited.status, 200);
    assert.equal(JSON.parse(edited.body).url, "/json?edited=1");
    await panel.waitFor({ state: "detached", timeout: 5000 });

    // A blank method is refused and the exchange stays; Abort ends it without a body.
    const second = session.curl(echoUrl("/json?second=1"));
    await expectText(panel.locator(".bp-head b"), "1 paused", 1000);
    await card.getByRole("button", { name: "Edit" }).click();
    await eventually(async () => assert.match(await card.getByLabel("Headers").inputValue(), /User-Agent/));
    await card.getByLabel("Method", { exact: true }).fill("  ");
    await card.getByRole("button", { name: "Apply & Continue" }).click();
    await expectText(card.getByRole("alert"), "Method cannot be empty");
    await expectText(panel.locator(".bp-head b"), "1 paused");
    await card.getByRole("button", { name: "Abort" }).click();
    const aborted = await second;
    assert.ok(!aborted.body.includes("second=1"), `aborted exchange answered: ${aborted.body}`);
    await panel.waitFor({ state: "detached", timeout: 5000 });

    // Apply & Continue on a card never opened keeps the client's headers and body.
    const third = session.curl(echoUrl("/json?third=1"), ["-H", "X-Keep: yes"]);
    await expectText(panel.locator(".bp-head b"), "1 paused", 1000);
    await card.getByRole("button", { name: "Apply & Continue" }).click();
    const kept = await third;
    assert.equal(kept.status, 200);
    assert.equal(JSON.parse(kept.body).headers["x-keep"], "yes");
  });

  desktopTest("compose checks the request and sends it as a new selected flow", async (session) => {
    const { main } = session;
    await ready(main);
    await runCommand(main, "Open Compose");
    const compose = drawer(main);
    const send = compose.getByRole("button", { name: "Send" });
    await compose.getByLabel("Request URL").fill("ftp://x");
    await expectText(compose.getByRole("alert"), "URL must start with http:// or https://");
    assert.equal(await send.isDisabled(), true);
    await compose.getByLabel("Request URL").fill(echoUrl("/json?composed=1"));
    await compose.getByLabel("Request headers").fill("bad");
    await expectText(compose.getByRole("alert"), '"bad" is not a "Name: value" header line');
    assert.equal(await send.isDisabled(), true);
    await compose.getByLabel("Request headers").fill("X-Typed: yes");
    await send.click();
    await compose.waitFor({ state: "detached", timeout: 5000 });
    const selected = page$.selectedRows(main);
    await expectCount(selected, 1);
    await expectText(selected.locator(".compose-badge"), "COMPOSE");
    const id = await selected.getAttribute("row-id");
    const flow = await session.invoke("get_flow", { id });
    assert.ok(flow.ok, flow.error);
    assert.ok(
      flow.value.requestHeaders.some(([name, value]) => name === "X-Typed" && value === "yes"),
      JSON.stringify(flow.value.requestHeaders),
    );
  });

  desktopTest("HAR export of a selected flow and import of the file", async (session) => {
    const { main } = session;
    await ready(main);
    const sent = await session.curl(upstream.url("/json?q=har"));
    assert.equal(sent.status, 200);
    const row = page$.rows(main).filter({ hasText: upstream.url("/json?q=har") });
    await expectCount(row, 1);
    await page$.cell(row, "host").click({ button: "right" });
    await main.locator("#menu-export-har").click();
    const har = drawer(main);
    await expectText(har.locator("h2"), "HAR");
    await har.getByLabel("HAR export path").fill("rel.har");
    await har.getByRole("button", { name: "Export" }).click();
    await expectText(har.getByRole("alert"), "Use an absolute file path");
    assert.deepEqual(session.invoked("export_har_ids"), []);
    const file = path.join(session.dirs.root, "one.har");
    await har.getByLabel("HAR export path").fill(file);
    await har.getByRole("button", { name: "Export" }).click();
    await expectText(har.getByRole("status"), `Exported 1 entry to ${file}`);
    assert.equal(JSON.parse(await fs.readFile(file, "utf8")).log.entries.length, 1);
    await main.keyboard.press("Escape");

    await runCommand(main, "Open HAR Import/Export");
    await drawer(main).getByLabel("HAR import path").fill(`  ${file}  `);
    await drawer(main).getByRole("button", { name: "Import" }).click();
    await expectText(drawer(main).getByRole("status"), "Imported 1 entry");
    assert.deepEqual(
      session.invoked("import_har").map((frame) => frame.args.path),
      [file],
    );
    await main.keyboard.press("Escape");
    await expectCount(page$.rows(main), 2);
    await expectCount(page$.rows(main).locator(".import-badge"), 1);
    await expectText(page$.rows(main).locator(".import-badge"), "HAR");
  });

  desktopTest("the diff drawer compares two flows section by section", async (session) => {
    const { main } = session;
    await ready(main);
    for (const q of ["a", "b"]) assert.equal((await session.curl(upstream.url(`/json?q=${q}`))).status, 200);
    const first = page$.rows(main).filter({ hasText: upstream.url("/json?q=a") });
    const second = page$.rows(main).filter({ hasText: upstream.url("/json?q=b") });
    await expectCount(second, 1);
    await page$.cell(first, "host").click();
    await page$.cell(second, "host").click({ button: "right" });
    await main.locator("#menu-diff").click();
    const diff = drawer(main);
    await expectText(diff.locator("h2"), "Diff");
    await eventually(async () =>
      assert.match(await diff.locator(".diff-summary").textContent(), /^\d+ changed · 1 added · 1 removed$/),
    );
    const url = diff.locator(".diff-row.changed").filter({ hasText: "URL" });
    await expectText(url.locator(".diff-value-a"), upstream.url("/json?q=b"));
    await expectText(url.locator(".diff-value-b"), upstream.url("/json?q=a"));
    const body = diff.locator(".diff-section").filter({ hasText: "Response body" });
    await expectText(body.locator(".diff-value-a"), '{"ok":true,"q":"b"}');
    await diff.getByRole("button", { name: "Clear slot B" }).click();
    await expectText(diff.locator("p.empty"), "Set both sides to compare two requests.");
    assert.equal(await diff.getByRole("button", { name: "Clear slot B" }).isDisabled(), true);
  });

  desktopTest("the diff drawer compares bodies too large for the page in its worker", async (session) => {
    const { main } = session;
    await ready(main);
    // 300 lines of 500 bytes a side (150 KB), two of them different.
    const lines = Array.from({ length: 300 }, (_, i) => `line ${i} ${"x".repeat(490)}`);
    const big = http.createServer((req, res) => {
      const text = req.url === "/big/b" ? lines.map((line, i) => (i % 150 === 7 ? `${line} b` : line)) : lines;
      const body = text.join("\n");
      res.writeHead(200, { "content-type": "text/plain", "content-length": Buffer.byteLength(body) });
      res.end(body);
    });
    await new Promise((resolve) => big.listen(0, "127.0.0.1", resolve));
    try {
      const at = (side) => `http://127.0.0.1:${big.address().port}/big/${side}`;
      for (const side of ["a", "b"]) assert.equal((await session.curl(at(side))).status, 200);
      const first = page$.rows(main).filter({ hasText: at("a") });
      const second = page$.rows(main).filter({ hasText: at("b") });
      await expectCount(second, 1);
      await page$.cell(first, "host").click();
      await page$.cell(second, "host").click({ button: "right" });
      await main.locator("#menu-diff").click();
      const diff = drawer(main);
      await expectText(diff.locator(".diff-summary"), "· 2 added · 2 removed", 15000);
      const body = diff.locator(".diff-section").filter({ hasText: "Response body" });
      await expectText(body.locator(".diff-row.added").first(), "line 7 ");
      // Only the blocks of rows near the view are drawn: scrolled to, each
      // shows its rows, and together they hold every row once.
      const blocks = body.locator(".row-block");
      const statuses = [];
      const added = [];
      for (let i = 0; i < (await blocks.count()); i++) {
        const block = blocks.nth(i);
        await block.scrollIntoViewIfNeeded();
        await block.locator(".diff-row").first().waitFor({ timeout: 5000 });
        statuses.push(...(await block.locator(".diff-row").evaluateAll((rows) => rows.map((row) => row.classList[1]))));
        for (const text of await block.locator(".diff-row.added").allTextContents())
          added.push(text.match(/line \d+ /)[0]);
      }
      const tally = (status) => statuses.filter((s) => s === status).length;
      assert.deepEqual([tally("same"), tally("removed"), tally("added"), statuses.length], [298, 2, 2, 302]);
      assert.deepEqual(added, ["line 7 ", "line 157 "]);
      assert.equal(await body.locator(".diff-rows").getAttribute("data-rows"), "302");
    } finally {
      big.close();
    }
  });
});
