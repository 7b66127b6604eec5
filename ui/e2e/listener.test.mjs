// The listener's address as the page shows it: the port the application
// really listens on (never a fixed 9090), and a listener that could not
// start shown as stopped rather than as listening.
import assert from "node:assert/strict";
import net from "node:net";
import { after, before, describe } from "node:test";
import { accepts, freePort, startUpstream } from "./lib/harness.mjs";
import { desktopTest, eventually, expectText, page$, ready, textOf } from "./lib/checks.mjs";

let upstream;
before(async () => {
  upstream = await startUpstream();
});
after(() => upstream?.close());

const grid = (page) => page.locator(".traffic-grid .traffic-empty");
const listenerRow = (page) => page.locator(".preference-row", { hasText: "Listener address" }).locator("code");

async function openSettings(session) {
  const answer = await session.invoke("open_aux_window", { label: "settings" });
  assert.ok(answer.ok, answer.error);
  await session.settings.bringToFront();
}

// A port held by someone else for as long as the test runs.
async function holdPort(port) {
  const server = net.createServer((socket) => socket.destroy());
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "0.0.0.0", resolve);
  });
  return { close: () => new Promise((resolve) => server.close(() => resolve())) };
}

describe("the listener's address", () => {
  desktopTest("the empty state and the preferences name the port the proxy listens on", async (session) => {
    const { main, settings, app } = session;
    assert.notEqual(app.proxyPort, 9090);
    await ready(main);
    const status = await session.invoke("proxy_status");
    assert.equal(status.value.port, app.proxyPort, JSON.stringify(status));
    await expectText(grid(main), [
      "Listening for requests",
      `Set your device HTTP proxy to 0.0.0.0:${app.proxyPort}, then make a request.`,
    ]);
    await openSettings(session);
    await eventually(async () => assert.equal(await textOf(listenerRow(settings)), `0.0.0.0:${app.proxyPort}`));
    // And it is that port that proxies.
    const answer = await session.curl(upstream.url("/json?q=port"));
    assert.equal(answer.status, 200, answer.stderr);
  });

  const taken = { proxyPort: 0 };
  let holder;
  before(async () => {
    taken.proxyPort = await freePort();
    holder = await holdPort(taken.proxyPort);
  });
  after(() => holder?.close());

  desktopTest(
    "a port that is taken: the empty state says the listener stopped, in both languages",
    async (session) => {
      const { main, settings } = session;
      const port = taken.proxyPort;
      await expectText(page$.footer(main), "Listener stopped", 15000);
      await expectText(grid(main), ["Listener stopped", "Capture is not running"]);
      assert.ok(!(await textOf(grid(main))).includes("Listening for requests"));
      // The status keeps the configured port, not the default.
      const status = await session.invoke("proxy_status");
      assert.deepEqual({ running: status.value.running, port: status.value.port }, { running: false, port });
      await openSettings(session);
      await eventually(async () => assert.equal(await textOf(listenerRow(settings)), `0.0.0.0:${port}`));

      await settings.locator(".preferences-dialog select").first().selectOption("zh-CN");
      await expectText(grid(main), ["监听已停止", "抓包未运行"]);
      await settings.locator(".preferences-dialog select").first().selectOption("en");
      await expectText(grid(main), "Listener stopped");

      // Once the port is free, Start Capture listens on that same port.
      await holder.close();
      holder = null;
      await main.bringToFront();
      await page$.captureButton(main).click();
      await ready(main);
      assert.ok(await accepts(port));
      await expectText(grid(main), `Set your device HTTP proxy to 0.0.0.0:${port}, then make a request.`);
    },
    taken,
  );
});
