// The preferences window in the real application: choices made there reach
// all three windows at once and the next start, the settings window keeps
// its page while hidden, and the process keeps proxying after a relaunch.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe } from "node:test";
import { accepts, readShellState, startUpstream, waitFor } from "./lib/harness.mjs";
import { desktopTest, eventually, expectAttribute, expectText, page$, ready, textOf } from "./lib/checks.mjs";

// The bridge's text for a call whose socket closed (ui/src/shell/bridge.ts).
const CONNECTION_CLOSED = "The connection to Brelvo was closed";

let upstream;
before(async () => {
  upstream = await startUpstream();
});
after(() => upstream?.close());

const prefs = {
  dialog: (page) => page.locator(".preferences-dialog"),
  title: (page) => page.locator("#proxy-settings-title"),
  section: (page, label) => page.locator(".preferences-nav nav button", { hasText: label }),
  language: (page) => page.locator(".preferences-dialog select").first(),
  theme: (page, label) => page.getByRole("radio", { name: label }),
  logRow: (page) => page.locator(".preference-row", { has: page.locator(".diagnostic-actions") }),
};

function windowRecord(windows, label) {
  const record = windows.windows.find((w) => w.label === label);
  assert.ok(record, `no window record "${label}"`);
  return record;
}

// The three pages opened afresh from the interface at `app`.
async function reopenPages(session, app) {
  await session.main.goto(`${app.base}/__brelvo/open?token=${app.token}`);
  await session.settings.goto(`${app.base}/index.html?window=settings`);
  await session.updater.goto(`${app.base}/index.html?window=updater`);
}

// While the interface is gone (a restart or relaunch), the pages' bridge
// sockets fail to reconnect to it, and a call in flight when a page's
// socket closes or the page is opened again is rejected with the bridge's
// closed text (the language sent to the menus is such a call, left to the
// page's unhandled-rejection path on purpose); those are expected and
// dropped.
function forgetBridgeLoss(session, port) {
  const lost = new RegExp(`WebSocket connection to 'ws://127\\.0\\.0\\.1:${port}/__brelvo/ipc\\?window=\\w+' failed`);
  const closed = `uncaught ${CONNECTION_CLOSED}`;
  const kept = session.problems.filter((problem) => !lost.test(problem) && !problem.endsWith(closed));
  session.problems.splice(0, session.problems.length, ...kept);
}

async function openSettings(session) {
  const answer = await session.invoke("open_aux_window", { label: "settings" });
  assert.ok(answer.ok, answer.error);
  await eventually(async () => assert.equal(windowRecord(await session.windows(), "settings").visible, true));
  await session.settings.bringToFront();
}

// Marks each page, so a reload (which loses the mark) shows.
async function markPages(pages) {
  for (const page of pages) await page.evaluate(() => (window.__brelvoKept = true));
}
async function expectUnreloaded(pages) {
  for (const page of pages) assert.equal(await page.evaluate(() => window.__brelvoKept), true, page.url());
}

describe("preferences", () => {
  desktopTest(
    "中文 and the dark theme reach all three windows without reload and the next start",
    async (session) => {
      const { main, settings, updater } = session;
      await ready(main);
      await openSettings(session);
      const pages = [main, settings, updater];
      await markPages(pages);
      await expectText(prefs.title(settings), "General");

      await prefs.language(settings).selectOption("zh-CN");
      for (const page of pages) await expectAttribute(page$.root(page), "lang", "zh-CN");
      await expectText(prefs.title(settings), "通用");
      await expectText(page$.footer(main), "正在监听");
      await eventually(async () => {
        const windows = await session.windows();
        assert.equal(windowRecord(windows, "settings").title, "偏好设置 \u2014 Brelvo");
        assert.equal(windowRecord(windows, "updater").title, "软件更新 \u2014 Brelvo");
        assert.equal(windows.menuLanguage, "zh-CN");
      });

      await prefs.section(settings, "外观").click();
      await expectText(prefs.title(settings), "外观");
      await prefs.theme(settings, "深色").click();
      assert.equal(await prefs.theme(settings, "深色").getAttribute("aria-checked"), "true");
      for (const page of pages) await expectAttribute(page$.root(page), "data-theme", "dark");
      // The content font follows the same way.
      await settings.getByLabel("内容字号").selectOption("14");
      for (const page of pages) await expectAttribute(page$.root(page), "data-brelvo-font-size", "14");
      await expectUnreloaded(pages);

      // The next start: the same browser profile and interface address.
      const app = await session.restart();
      await reopenPages(session, app);
      forgetBridgeLoss(session, app.port);
      for (const page of pages) {
        await expectAttribute(page$.root(page), "lang", "zh-CN", 15000);
        await expectAttribute(page$.root(page), "data-theme", "dark");
        await expectAttribute(page$.root(page), "data-brelvo-font-size", "14");
      }
      await expectText(page$.footer(main), "正在监听", 15000);
      await expectText(prefs.title(settings), "通用");
      assert.equal(await prefs.language(settings).inputValue(), "zh-CN");
    },
    { fixedUiPort: true },
  );

  desktopTest("the settings window hides on close and reopens on the section chosen before", async (session) => {
    const { main, settings, app } = session;
    await ready(main);
    await openSettings(session);
    await prefs.section(settings, "Privacy").click();
    await expectText(prefs.title(settings), "Privacy");
    await markPages([settings]);

    const closed = await main.request.post(`${app.base}/__brelvo/window/settings/close`, {
      headers: { origin: app.base },
    });
    assert.equal(closed.status(), 204);
    await eventually(async () => assert.equal(windowRecord(await session.windows(), "settings").visible, false));

    await openSettings(session);
    await expectText(prefs.title(settings), "Privacy");
    assert.equal(await prefs.section(settings, "Privacy").getAttribute("class"), "active");
    await expectUnreloaded([settings]);

    const unknown = await session.invoke("open_aux_window", { label: "nope" });
    assert.deepEqual(unknown, { ok: false, error: "Unknown auxiliary window" });
  });

  // Only where the proxy helper is not installed: nothing may change the
  // machine's own proxy settings.
  const helperInstalled = existsSync("/etc/systemd/system/dev.brelvo.desktop.proxy-helper.v2.socket");
  desktopTest(
    "the system proxy switch without an approved helper shows the refusal and stays off",
    async (session) => {
      const { main, settings } = session;
      await ready(main);
      await openSettings(session);
      const toggle = settings.getByRole("checkbox", { name: /Configure macOS HTTP\/HTTPS system proxy/ });
      const chip = settings.locator(".preference-row", { hasText: "Proxy helper" }).locator(".status-chip");
      await expectText(chip, "Not approved");
      const helperReads = session.invoked("system_proxy_helper_status").length;
      const storedBefore = await session.invoke("get_auto_system_proxy", {}, settings);
      const writes = () => session.invoked("set_auto_system_proxy").filter((frame) => frame.window === "settings");
      await toggle.click({ force: true });
      const note = settings.locator(".preference-note[role=alert]");
      await note.waitFor({ timeout: 10000 });
      const refusal = await textOf(note);
      console.log(`system proxy refusal: ${refusal}`);
      // The backend's own text, not a failure raised in the page.
      assert.ok(refusal.length > 0 && !/^[A-Za-z]*Error: /.test(refusal), refusal);
      assert.equal(await toggle.isChecked(), false);
      await expectText(chip, "Not approved");
      await eventually(() => assert.ok(session.invoked("system_proxy_helper_status").length > helperReads));
      // Neither the backend's choice nor the shared flag moved: the choice
      // was never written (not written and then written back).
      const stored = await session.invoke("get_auto_system_proxy", {}, settings);
      assert.deepEqual(stored, storedBefore);
      assert.deepEqual(writes(), []);
      assert.notEqual(await main.evaluate(() => localStorage.getItem("brelvo-configure-system-proxy")), "true");
      // The listener the main window runs is left running.
      await expectText(page$.footer(main), "Listener active");
    },
    { skip: helperInstalled && "the proxy helper is installed on this machine" },
  );

  desktopTest("the diagnostic log: status, Show in Finder answers at once, Clear logs", async (session) => {
    const { main, settings } = session;
    await ready(main);
    await openSettings(session);
    await prefs.section(settings, "Privacy").click();
    const row = prefs.logRow(settings);
    // The start record is in the log: one file of a few bytes.
    await expectText(row, /* the status line */ "1 files · 0.0 MB · up to 5 × 5 MB");

    // No file manager runs here: the opener is started and left alone, so
    // the answer comes at once whatever it goes on to do.
    const timed = await settings.evaluate(async () => {
      const started = performance.now();
      try {
        const value = await window.__BRELVO_SHELL__.invoke("reveal_diagnostic_logs", {});
        return { ok: true, value, ms: performance.now() - started };
      } catch (error) {
        return { ok: false, error: String(error), ms: performance.now() - started };
      }
    });
    console.log(`reveal_diagnostic_logs answered in ${timed.ms.toFixed(1)} ms`);
    assert.deepEqual({ ok: timed.ok, value: timed.value }, { ok: true, value: null }, timed.error);
    assert.ok(timed.ms < 2000, `reveal_diagnostic_logs took ${timed.ms} ms`);

    // The button does the same and shows no error.
    await row.getByRole("button", { name: "Show in Finder" }).click();
    await eventually(() => assert.ok(session.invoked("reveal_diagnostic_logs").length >= 2));

    // Clearing starts a new, empty file; the status is read again.
    const tail = await session.invoke("diagnostic_log_tail", { limit: 200 }, settings);
    assert.ok(tail.ok && tail.value.length >= 1, JSON.stringify(tail));
    await row.getByRole("button", { name: "Clear logs" }).click();
    await eventually(async () => {
      const after = await session.invoke("diagnostic_log_status", {}, settings);
      assert.equal(after.value.fileCount, 1);
    });
    await eventually(() => assert.ok(session.invoked("diagnostic_log_status").length >= 2));
    const help = await textOf(row.locator("small"));
    assert.ok(help.startsWith("Records app, listener, and system proxy lifecycle events."), help);
    assert.ok(/ 1 files · 0\.0 MB · up to 5 × 5 MB$/.test(help), help);
  });

  desktopTest("after a relaunch the proxy port answers and records", async (session) => {
    const { main, dirs } = session;
    await ready(main);
    const before = await readShellState(dirs);
    // The answer races the old interface's shutdown, so the new state file
    // is what tells that the relaunch happened.
    await main.evaluate(() => void window.__BRELVO_SHELL__.shell("process.relaunch").catch(() => {}));
    const state = await waitFor(async () => {
      const read = await readShellState(dirs).catch(() => null);
      return read && read.token !== before.token ? read : null;
    }, "the relaunched program's state file");
    assert.equal(state.pid, before.pid, "a relaunch runs in the same process");
    const app = session.follow(state);
    await reopenPages(session, app);
    forgetBridgeLoss(session, before.port);
    await ready(main);
    // The new program starts its proxy after its interface (the state file
    // comes first), as on any start.
    await waitFor(() => accepts(app.proxyPort), "the relaunched program's proxy to listen");
    const answer = await session.curl(upstream.url("/json?q=relaunched"));
    assert.equal(answer.code, 0, `curl failed: ${answer.stderr}`);
    assert.equal(answer.status, 200);
    assert.equal(upstream.hits("/json"), 1);
    const row = page$.rows(main).filter({ hasText: upstream.url("/json?q=relaunched") });
    await row.first().waitFor({ timeout: 5000 });
    assert.equal(await textOf(page$.cell(row, "status")), "200");
  });
});
