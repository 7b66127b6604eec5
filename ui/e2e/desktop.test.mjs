// The page inside the real application: brelvo in desktop mode, its three
// pages opened in Chromium through the session cookie, traffic sent by curl
// through the proxy.
import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { accepts, runShell, screenshot, startUpstream, testAuthority } from "./lib/harness.mjs";
import {
  desktopTest,
  eventually,
  expectAttribute,
  expectCount,
  expectText,
  page$,
  ready,
  textOf,
} from "./lib/checks.mjs";
import { writePreference } from "./lib/app.mjs";

let upstream;
// An HTTPS site that brelvo is made to trust, for the tests that need a
// client's connection to outlast its first exchange.
let authority;
let secureUpstream;
const trustingOptions = { extraEnv: {} };
before(async () => {
  upstream = await startUpstream();
  authority = await testAuthority();
  secureUpstream = await startUpstream({ tls: authority.server });
  trustingOptions.extraEnv = authority.trustEnv;
});
after(async () => {
  await upstream?.close();
  await secureUpstream?.close();
  await authority?.remove();
});

// Sends one request through the proxy and checks it went through.
async function fetched(session, pathAndQuery, status = 200) {
  const answer = await session.curl(upstream.url(pathAndQuery));
  assert.equal(answer.code, 0, `curl failed: ${answer.stderr}`);
  assert.equal(answer.status, status);
}

function rowFor(page, pathAndQuery) {
  return page$.rows(page).filter({ hasText: upstream.url(pathAndQuery) });
}

function windowRecord(windows, label) {
  const record = windows.windows.find((w) => w.label === label);
  assert.ok(record, `no window record "${label}"`);
  return record;
}

function writeLanguage(page, language) {
  return page.evaluate((value) => localStorage.setItem("brelvo-language", value), language);
}

async function flowSummaries(session) {
  const answer = await session.invoke("list_flow_summaries", { query: "" });
  assert.ok(answer.ok, answer.error);
  return Array.isArray(answer.value) ? answer.value : answer.value.flows;
}

async function flowIds(session) {
  return (await flowSummaries(session)).map((flow) => flow.id);
}

describe("desktop", () => {
  desktopTest("start-up: pages, windows and titles", async (session) => {
    const { main, settings } = session;
    await expectAttribute(page$.root(settings), "data-aux-window", "settings");
    await eventually(async () => {
      const windows = await session.windows();
      const prefs = windowRecord(windows, "settings");
      const update = windowRecord(windows, "updater");
      assert.equal(prefs.title, "Preferences \u2014 Brelvo");
      assert.equal(update.title, "Software update \u2014 Brelvo");
      assert.equal(prefs.visible, false);
      assert.equal(update.visible, false);
    });
    assert.equal(await page$.root(main).getAttribute("data-aux-window"), null);
    await ready(main);
    await expectAttribute(page$.root(main), "lang", "en");
  });

  desktopTest("the settings window opens from the main window and hides on close", async (session) => {
    const { main, app } = session;
    await ready(main);
    await main.keyboard.press("Control+,");
    await eventually(async () => {
      const prefs = windowRecord(await session.windows(), "settings");
      assert.equal(prefs.visible, true);
      assert.equal(prefs.focused, true);
    });
    // The window's close button: the settings page hides its window instead.
    const closed = await main.request.post(`${app.base}/__brelvo/window/settings/close`, {
      headers: { origin: app.base },
    });
    assert.equal(closed.status(), 204);
    await eventually(async () => assert.equal(windowRecord(await session.windows(), "settings").visible, false));
  });

  desktopTest("menu items reach the main window", async (session) => {
    const { main, app } = session;
    await ready(main);
    const choose = async (id) => {
      const answer = await main.request.post(`${app.base}/__brelvo/menu`, {
        headers: { origin: app.base },
        data: { id },
      });
      assert.equal(answer.status(), 204, `menu item ${id}`);
    };
    await choose("open-command-palette");
    await main.locator(".palette").waitFor({ timeout: 5000 });
    await main.keyboard.press("Escape");
    await main.locator(".palette").waitFor({ state: "detached", timeout: 5000 });
    await choose("capture-stop");
    await expectText(page$.footer(main), "Listener stopped");
    await expectText(page$.captureButton(main), "Start");
    await choose("capture-start");
    await expectText(page$.footer(main), "Listener active");
    await fetched(session, "/json?q=1");
  });

  desktopTest("a request through the proxy becomes a row", async (session) => {
    const { main } = session;
    await ready(main);
    await fetched(session, "/json?q=1");
    const row = page$.rows(main);
    await row.first().waitFor({ timeout: 1500 });
    await expectCount(row, 1);
    const url = upstream.url("/json?q=1");
    assert.equal(await page$.cell(row, "host").getByText(url, { exact: true }).count(), 1);
    assert.equal(await textOf(page$.cell(row, "method")), "GET");
    assert.equal(await textOf(page$.cell(row, "status")), "200");
    await expectText(page$.footer(main), "1 loaded");
  });

  desktopTest(
    "every connection's application is named in the sidebar",
    async (session) => {
      const { main } = session;
      await ready(main);
      // The sidebar's count of an application, once `counted` accepts it.
      const expectApp = (name, counted) =>
        eventually(async () => {
          const entry = main.locator(".sidebar-item").filter({
            has: main.locator(".sidebar-item-title").getByText(name, { exact: true }),
          });
          assert.equal(await entry.count(), 1, `no sidebar entry "${name}"`);
          const count = Number(await textOf(entry.locator(".sidebar-count")));
          assert.ok(counted(count), `${count} flows of "${name}"`);
        });
      // The application is looked up after the connection is accepted, by
      // the socket of the client's end. A plain connection ends with its one
      // answer, on a loaded machine often before its lookup is done; an
      // intercepted tunnel stays open between its requests. So curl asks over
      // one tunnel for /json and then for /held, whose answer the upstream
      // holds: the tunnel stays connected until /json's flow is named, and
      // the held flow is counted once answered (`count` flows in all).
      const certificate = await session.invoke("ensure_certificate", {});
      assert.ok(certificate.ok, certificate.error);
      const trust = ["--cacert", certificate.value.certificatePath];
      const namedWhileConnected = async (q, count) => {
        const sent = session.curl(secureUpstream.url(`/held?q=${q}`), [
          ...trust,
          "--max-time",
          "60",
          secureUpstream.url(`/json?q=${q}`),
        ]);
        const first = await eventually(async () => {
          const flow = (await flowSummaries(session)).find((f) => f.path === `/json?q=${q}`);
          assert.ok(flow, `no flow of /json?q=${q}`);
          return flow;
        }, 20000);
        // curl waits as long as it takes: on a loaded machine the lookup may
        // take seconds.
        await eventually(async () => {
          const apps = await session.invoke("list_client_apps", { ids: [first.connectionId] });
          assert.ok(apps.ok, apps.error);
          assert.equal(
            apps.value[first.connectionId]?.name,
            "curl",
            `the backend's applications: ${JSON.stringify(apps)}`,
          );
        }, 20000);
        await expectApp("curl", (shown) => shown === count - 1);
        secureUpstream.release();
        const answer = await sent;
        assert.equal(answer.code, 0, `curl failed: ${answer.stderr}`);
        assert.equal(answer.status, 200);
        await expectApp("curl", (shown) => shown === count);
      };
      await namedWhileConnected(1, 2);
      // A new connection after the first one was named is named too.
      await namedWhileConnected(2, 4);
      assert.equal(await main.locator(".sidebar-item-title").getByText("Unknown App", { exact: true }).count(), 0);
    },
    trustingOptions,
  );

  desktopTest("polls that carry only changes keep the grid equal to the list", async (session) => {
    const { main } = session;
    // What each flow list answer carried, from the page's own socket.
    const kinds = [];
    main.on("websocket", (socket) =>
      socket.on("framereceived", ({ payload }) => {
        const text = String(payload);
        if (/^\{"t":"reply"[^{]*"delta":/.test(text)) kinds.push("delta");
      }),
    );
    await main.reload();
    await ready(main);
    // The grid's rows in the order it shows them (a row may be drawn in
    // more than one of the grid's containers).
    const shownIds = () =>
      main.evaluate(() => {
        const byIndex = new Map();
        for (const row of document.querySelectorAll(".flow-row[row-id]"))
          byIndex.set(Number(row.getAttribute("row-index")), row.getAttribute("row-id"));
        return [...byIndex].sort((a, b) => a[0] - b[0]).map(([, id]) => id);
      });
    const sameAsList = () => eventually(async () => assert.deepEqual(await shownIds(), await flowIds(session)));
    for (let i = 1; i <= 6; i++) {
      await fetched(session, `/json?q=${i}`);
      await expectCount(page$.rows(main), i);
    }
    await sameAsList();
    const ids = await flowIds(session);
    assert.ok((await session.invoke("set_flow_meta", { id: ids[2], flag: "red", comment: "" })).ok);
    await expectCount(main.locator(`.flow-row.flag-red[row-id="${ids[2]}"]`), 1);
    assert.ok((await session.invoke("delete_flow", { id: ids[4] })).ok);
    await expectCount(page$.rows(main), 5);
    await fetched(session, "/json?q=7");
    await expectCount(page$.rows(main), 6);
    await sameAsList();
    assert.ok(kinds.length >= 4, `${kinds.length} answers carried changes`);
  });

  desktopTest("the search query filters, explains errors and completes", async (session) => {
    const { main } = session;
    await ready(main);
    await fetched(session, "/json?q=1");
    await fetched(session, "/missing", 404);
    await expectCount(page$.rows(main), 2);
    const search = page$.search(main);
    const errors = page$.queryErrors(main);

    await search.fill("status:4xx");
    await expectCount(page$.rows(main), 1);
    await expectCount(rowFor(main, "/missing"), 1);

    await search.fill("foo:bar");
    await expectText(errors, 'unknown filter "foo:"');
    assert.equal(await errors.getAttribute("role"), "alert");
    await expectAttribute(search, "aria-invalid", "true");
    await search.fill("foo:bar status:4xx");
    await expectCount(page$.rows(main), 1);
    await expectCount(rowFor(main, "/missing"), 1);
    await expectText(errors, 'unknown filter "foo:"');

    await search.fill("-GET");
    await expectText(errors, "negation works on filters, e.g. -method:get");

    await search.fill("a:1 b:2 c:3 d:4 e:5");
    await eventually(async () => {
      const items = errors.locator("li");
      assert.equal(await items.count(), 4);
      assert.ok((await textOf(items.nth(0))).includes('unknown filter "a:"'));
      assert.ok((await textOf(items.nth(2))).includes('unknown filter "c:"'));
      assert.equal(await textOf(items.nth(3)), "\u2026 2 more");
    });

    await search.fill("");
    await expectCount(errors, 0);
    await search.focus();
    await main.keyboard.type("stat");
    const option = main.locator('#query-complete [role="option"]').filter({ hasText: "status:" });
    await option.first().waitFor({ timeout: 5000 });
    await main.keyboard.press("Tab");
    await eventually(async () => assert.equal(await search.inputValue(), "status: "));
  });

  desktopTest("stopping and starting capture", async (session) => {
    const { main } = session;
    await ready(main);
    const button = page$.captureButton(main);
    await expectText(button, "Stop");
    await button.click();
    await expectText(button, "Start");
    await expectText(page$.footer(main), "Listener stopped");
    const refused = await session.curl(upstream.url("/json?q=1"));
    assert.equal(refused.code, 7, `curl should not connect, got exit ${refused.code}: ${refused.stderr}`);
    assert.equal(await accepts(session.app.proxyPort), false);

    await button.click();
    await expectText(button, "Stop");
    await expectText(page$.footer(main), "Listener active");
    await fetched(session, "/json?q=1");
  });

  desktopTest("keyboard: selection, search focus and repeat", async (session) => {
    const { main } = session;
    await ready(main);
    await fetched(session, "/json?q=1");
    await fetched(session, "/text");
    await expectCount(page$.rows(main), 2);
    const upstreamHits = upstream.hits("/json");
    // Headless Chromium applies no browser shortcuts to synthetic keys, so
    // besides the page surviving, Ctrl+F and each Ctrl+R must have had their
    // defaults (find, reload, in a browser front) suppressed by the time
    // they reach the window's last listener.
    await main.evaluate(() => {
      window.__brelvoE2eMark = "kept";
      window.__brelvoE2eShortcutKeys = [];
      window.addEventListener("keydown", (event) => {
        if (event.ctrlKey && /^[fr]$/i.test(event.key))
          window.__brelvoE2eShortcutKeys.push(`${event.key.toLowerCase()} ${event.defaultPrevented}`);
      });
    });

    await main.keyboard.press("ArrowDown");
    await expectCount(page$.selectedRows(main), 1);
    assert.equal(await page$.selectedRows(main).getAttribute("row-index"), "0");
    await main.keyboard.press("Escape");
    await expectCount(page$.selectedRows(main), 0);

    await main.keyboard.press("Control+f");
    const search = page$.search(main);
    await eventually(async () => assert.ok(await search.evaluate((el) => el === document.activeElement)));
    await main.keyboard.press("Control+r");

    // Outside the search: repeat the selected flow.
    await page$.cell(rowFor(main, "/json?q=1"), "status").click();
    await expectCount(main.locator(".flow-row.selected"), 1);
    await main.keyboard.press("Control+r");
    const replayed = main.locator(".flow-row .replay-badge");
    await replayed.first().waitFor({ timeout: 5000 });
    assert.equal(await textOf(replayed.first()), "REPLAY");
    await expectCount(page$.rows(main), 3);
    assert.equal(upstream.hits("/json"), upstreamHits + 1);
    assert.equal((await flowIds(session)).length, 3);
    assert.equal(await main.evaluate(() => window.__brelvoE2eMark), "kept");
    assert.deepEqual(await main.evaluate(() => window.__brelvoE2eShortcutKeys), ["f true", "r true", "r true"]);
  });

  desktopTest("command palette ranks and disables commands", async (session) => {
    const { main } = session;
    await ready(main);
    await main.keyboard.press("Control+k");
    const palette = main.locator(".palette");
    await palette.waitFor({ timeout: 5000 });
    await main.keyboard.type("cap");
    await eventually(async () => {
      const titles = await palette.locator(".palette-title").allTextContents();
      assert.deepEqual(
        titles.slice(0, 3).map((t) => t.trim()),
        ["Stop Capture", "Start Capture", "Copy Selected Request as Python (requests)"],
      );
    });
    const start = main.locator("#palette-capture-start");
    assert.equal(await start.isDisabled(), true);
    await expectText(start, "Capture is already running");
    await main.keyboard.press("Escape");
    await palette.waitFor({ state: "detached", timeout: 5000 });
  });

  desktopTest("context menu: copy as cURL and delete", async (session) => {
    const { main } = session;
    await ready(main);
    await fetched(session, "/json?q=1");
    const row = rowFor(main, "/json?q=1");
    await expectCount(row, 1);
    const [id] = await flowIds(session);
    assert.equal(await row.getAttribute("row-id"), id);

    await page$.cell(row, "host").click({ button: "right" });
    await main.locator("#menu-copy-curl").click();
    const url = upstream.url("/json?q=1");
    await eventually(async () => {
      const copied = await main.evaluate(() => navigator.clipboard.readText());
      assert.ok(copied.startsWith(`curl -g -X 'GET' '${url}' \\\n`), `copied: ${JSON.stringify(copied)}`);
    });

    await page$.cell(row, "host").click({ button: "right" });
    await main.locator("#menu-delete").click();
    const dialog = main.getByRole("alertdialog", { name: "Delete session" });
    await dialog.getByRole("button", { name: "Delete session" }).click();
    await expectCount(page$.rows(main), 0);
    await dialog.waitFor({ state: "detached", timeout: 5000 });
    const again = await session.invoke("delete_flow", { id });
    assert.deepEqual(again, { ok: false, error: `flow ${id} not found` });
  });

  desktopTest("copy as cURL sends the captured POST body, once", async (session) => {
    const { main } = session;
    await ready(main);
    // A body that curl would read from a file after "@", and a URL that
    // curl would glob, were the copied command not careful.
    const body = "@/etc/hostname&x=[1]";
    const pathAndQuery = "/form?a[]=1&b={c,d}";
    // The proxy sends the braces, which a URI may not hold, percent-encoded,
    // and records what it sent.
    const recorded = "/form?a[]=1&b=%7Bc,d%7D";
    const captured = await session.curl(upstream.url(pathAndQuery), [
      "-g",
      "-X",
      "POST",
      "-H",
      "Content-Type: application/x-www-form-urlencoded",
      "--data-raw",
      body,
    ]);
    assert.equal(captured.code, 0, captured.stderr);
    assert.equal(upstream.received("/form").length, 1);
    assert.equal(upstream.received("/form")[0].target, recorded);
    const row = rowFor(main, recorded);
    await expectCount(row, 1);

    await page$.cell(row, "host").click({ button: "right" });
    await main.locator("#menu-copy-curl").click();
    let copied = "";
    await eventually(async () => {
      copied = await main.evaluate(() => navigator.clipboard.readText());
      assert.ok(copied.startsWith("curl -g -X 'POST'"), `copied: ${JSON.stringify(copied)}`);
    });
    const run = await runShell(copied);
    assert.equal(run.code, 0, run.stderr);
    const sent = upstream.received("/form");
    assert.equal(sent.length, 2, "the copied command sends one request");
    assert.equal(sent[1].method, "POST");
    assert.equal(sent[1].target, recorded);
    assert.equal(sent[1].body.toString("latin1"), body);
    assert.equal(sent[1].headers["content-type"], "application/x-www-form-urlencoded");
  });

  desktopTest("in Chinese, captured data keeps its text", async (session) => {
    const { main, settings } = session;
    await ready(main);
    // Show the name and path columns, where "/api/Clear" reads "Clear".
    await main.evaluate(() =>
      localStorage.setItem("brelvo.table.view.v3", JSON.stringify({ widths: {}, hidden: ["domain", "port"] })),
    );
    await fetched(session, "/api/Clear");
    await writeLanguage(settings, "zh-CN");
    await main.reload();
    await expectAttribute(page$.root(main), "lang", "zh-CN", 15000);
    await expectText(page$.footer(main), "1 条已加载", 15000);
    const row = rowFor(main, "/api/Clear");
    await expectCount(row, 1);
    // The toolbar's Clear button is translated, the row's data is not.
    await expectAttribute(main.locator(".toolbar > button.icon[title]"), "title", "清空");
    await eventually(async () => {
      assert.equal(await textOf(page$.cell(row, "name")), "Clear");
      assert.equal(await textOf(page$.cell(row, "path")), "/api/Clear");
      assert.ok((await textOf(page$.cell(row, "host"))).endsWith("/api/Clear"));
      assert.ok(!(await textOf(row)).includes("清空"));
    });
  });

  desktopTest("preferences written in the settings window reach the others", async (session) => {
    const { main, settings } = session;
    await ready(main);
    await fetched(session, "/json?q=1");
    await expectText(page$.footer(main), "1 loaded");
    const root = page$.root(main);
    await main.evaluate(() => {
      window.__brelvoE2eMark = "kept";
    });

    await writePreference(settings, "theme", "light");
    await expectAttribute(root, "data-theme", "light");
    await screenshot(main, "main-light-en");
    await writePreference(settings, "theme", "dark");
    await expectAttribute(root, "data-theme", "dark");
    await screenshot(main, "main-dark-en");

    await writeLanguage(settings, "zh-CN");
    await expectAttribute(root, "lang", "zh-CN");
    await expectText(page$.footer(main), ["正在监听", "1 条已加载", "已接收"]);
    // The writer gets no storage event of its own write: a fresh load of
    // the settings page takes the stored language.
    await settings.reload();
    await eventually(async () => {
      const windows = await session.windows();
      assert.equal(windowRecord(windows, "settings").title, "偏好设置 \u2014 Brelvo");
      assert.equal(windowRecord(windows, "updater").title, "软件更新 \u2014 Brelvo");
    });
    await screenshot(main, "main-dark-zh");
    await writePreference(settings, "theme", "light");
    await expectAttribute(root, "data-theme", "light");
    await screenshot(main, "main-light-zh");
    assert.equal(await main.evaluate(() => window.__brelvoE2eMark), "kept");

    // The column chooser keeps its choice across a reload.
    const header = main.locator('.ag-header-cell[col-id="host"]');
    const menu = main.getByRole("menu", { name: "选择列" });
    const portItem = main.locator("#menu-column-port");
    await header.click({ button: "right" });
    await menu.waitFor({ timeout: 5000 });
    await expectText(portItem, "端口");
    await expectText(main.locator("#menu-reset-columns"), "重置列");
    assert.ok(!(await textOf(portItem)).startsWith("\u2713"));
    await portItem.click();
    await eventually(async () => assert.ok((await textOf(portItem)).startsWith("\u2713 端口")));
    await main.keyboard.press("Escape");
    await main.locator('.ag-header-cell[col-id="port"]').waitFor({ timeout: 5000 });
    await main.reload();
    await expectText(page$.footer(main), "1 条已加载", 15000);
    await main.locator('.ag-header-cell[col-id="port"]').waitFor({ timeout: 5000 });
    await header.click({ button: "right" });
    await menu.waitFor({ timeout: 5000 });
    await eventually(async () => assert.ok((await textOf(portItem)).startsWith("\u2713 端口")));
    await main.keyboard.press("Escape");

    await writeLanguage(settings, "en");
    await expectAttribute(root, "lang", "en");
    await expectText(page$.footer(main), ["Listener active", "1 loaded"]);
    await settings.reload();
    await eventually(async () => {
      const windows = await session.windows();
      assert.equal(windowRecord(windows, "settings").title, "Preferences \u2014 Brelvo");
    });
  });

  desktopTest("no usage events are sent without an analytics key", async (session) => {
    const { main, settings } = session;
    await ready(main);
    // Both consent values, each with a fresh start of the main page and
    // actions that report features and errors.
    for (const consent of [true, false]) {
      await writePreference(settings, "telemetryEnabled", consent);
      await main.reload();
      await ready(main);
      await fetched(session, "/json?q=1");
      await rowFor(main, "/json?q=1").first().waitFor({ timeout: 5000 });
      await page$.search(main).fill("foo:bar");
      await expectText(page$.queryErrors(main), 'unknown filter "foo:"');
      await page$.search(main).fill("");
      await page$.captureButton(main).click();
      await expectText(page$.footer(main), "Listener stopped");
      await page$.captureButton(main).click();
      await expectText(page$.footer(main), "Listener active");
      // A few more polls, so anything queued has had its turn.
      const polls = session.invoked("list_flow_summaries").length;
      await eventually(() => assert.ok(session.invoked("list_flow_summaries").length >= polls + 4), 10000);
    }
    assert.ok(session.invoked("proxy_status").length > 0, "the bridge frames were not observed");
    assert.deepEqual(session.invoked("send_telemetry_event"), []);
  });
});
