// The tools as a user meets them in the real application: what Compose
// shows is what it sends, exported code puts the captured bytes on the
// wire, the diff drawer leaves the grid usable, menus open where they
// belong, and captured values are never translated.
import assert from "node:assert/strict";
import { execFile, spawnSync } from "node:child_process";
import fs from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe } from "node:test";
import { freePort, startUpstream } from "./lib/harness.mjs";
import { desktopTest, eventually, expectAttribute, expectCount, expectText, page$, ready } from "./lib/checks.mjs";
import { runCommand } from "./lib/app.mjs";

let upstream;
before(async () => {
  upstream = await startUpstream();
});
after(() => upstream?.close());

const drawer = (page) => page.locator("aside.drawer");
const inspector = (page) => page.locator(".inspector-column");
const rowFor = (page, pathAndQuery) => page$.rows(page).filter({ hasText: upstream.url(pathAndQuery) });

async function sent(session, pathAndQuery, extra = []) {
  const answer = await session.curl(upstream.url(pathAndQuery), extra);
  assert.equal(answer.code, 0, `curl failed: ${answer.stderr}`);
}

function writeLanguage(page, language) {
  return page.evaluate((value) => localStorage.setItem("brelvo-language", value), language);
}

async function readClipboard(page, startsWith) {
  let copied = "";
  await eventually(async () => {
    copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.ok(copied.startsWith(startsWith), `copied: ${JSON.stringify(copied.slice(0, 120))}`);
  });
  return copied;
}

// Runs a program straight to its URL (no proxy settings), in its own folder.
function runIn(dir, command, args) {
  const env = { ...process.env };
  for (const name of ["http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"])
    delete env[name];
  return new Promise((resolve) => {
    execFile(command, args, { cwd: dir, env, timeout: 60000 }, (error, _stdout, stderr) => {
      resolve({ code: error ? (typeof error.code === "number" ? error.code : -1) : 0, stderr });
    });
  });
}

const installed = (command) => spawnSync("sh", ["-c", `command -v ${command}`]).status === 0;
const hasRequests = installed("python3") && spawnSync("python3", ["-c", "import requests"]).status === 0;

// Each export form: its menu id, how its copied text is run, and whether
// this machine can run it.
const exportForms = [
  {
    id: "curl",
    menu: "#menu-copy-curl",
    starts: "curl ",
    present: installed("curl"),
    run: (dir, text) => runIn(dir, "sh", ["-c", text]),
  },
  {
    id: "node",
    menu: "#menu-copy-code-node",
    starts: "// Node fetch",
    present: true,
    run: async (dir, text) => {
      // The program imports node-fetch; Node's own fetch stands in for it.
      await fs.mkdir(path.join(dir, "node_modules/node-fetch"), { recursive: true });
      await fs.writeFile(path.join(dir, "node_modules/node-fetch/package.json"), '{"type":"module","main":"i.js"}');
      await fs.writeFile(path.join(dir, "node_modules/node-fetch/i.js"), "export default globalThis.fetch;\n");
      await fs.writeFile(path.join(dir, "main.mjs"), `${text}\nawait response;\n`);
      return runIn(dir, "node", ["main.mjs"]);
    },
  },
  {
    id: "python",
    menu: "#menu-copy-code-python",
    starts: "# Python requests",
    present: hasRequests,
    run: async (dir, text) => {
      await fs.writeFile(path.join(dir, "main.py"), text);
      return runIn(dir, "python3", ["main.py"]);
    },
  },
  {
    id: "java",
    menu: "#menu-copy-code-java",
    starts: "// Java java.net.http",
    present: installed("java"),
    run: async (dir, text) => {
      // The snippet is a run of statements: give it a class and a main method.
      const lines = text.split("\n");
      const program = [
        ...lines.filter((line) => line.startsWith("import ")),
        "public class Main { public static void main(String[] args) throws Exception {",
        ...lines.filter((line) => !line.startsWith("import ")),
        "} }",
      ].join("\n");
      await fs.writeFile(path.join(dir, "Main.java"), program);
      return runIn(dir, "java", ["Main.java"]);
    },
  },
  {
    id: "go",
    menu: "#menu-copy-code-go",
    starts: "// Go net/http",
    present: installed("go"),
    run: async (dir, text) => {
      await fs.writeFile(path.join(dir, "main.go"), text);
      return runIn(dir, "go", ["run", "main.go"]);
    },
  },
];

describe("compose", () => {
  desktopTest(
    "a request from a PROPFIND flow shows and sends PROPFIND, and the inspector opens on it",
    async (session) => {
      const { main } = session;
      await ready(main);
      await sent(session, "/dav/a", ["-X", "PROPFIND"]);
      const row = rowFor(main, "/dav/a");
      await expectCount(row, 1);
      await page$.cell(row, "host").click({ button: "right" });
      await main.locator("#menu-compose").click();
      const compose = drawer(main);
      const method = compose.getByLabel("Request method");
      assert.equal(await method.inputValue(), "PROPFIND");
      assert.equal(await method.evaluate((select) => select.selectedOptions[0]?.textContent), "PROPFIND");
      await main.keyboard.press("Escape");
      await compose.waitFor({ state: "detached", timeout: 5000 });
      // The inspector was hidden before Send.
      await main.keyboard.press("Escape");
      await main.locator(".inspector-column.collapsed").waitFor({ state: "attached", timeout: 5000 });

      await page$.cell(row, "host").click({ button: "right" });
      await main.locator("#menu-compose").click();
      await compose.getByRole("button", { name: "Send" }).click();
      await compose.waitFor({ state: "detached", timeout: 10000 });
      assert.deepEqual(
        session.invoked("compose_request").map((frame) => frame.args.request.method),
        ["PROPFIND"],
      );
      assert.deepEqual(
        upstream.received("/dav/a").map((request) => request.method),
        ["PROPFIND", "PROPFIND"],
      );
      await expectCount(rowFor(main, "/dav/a"), 2);
      await eventually(async () =>
        assert.doesNotMatch((await inspector(main).getAttribute("class")) ?? "", /collapsed/),
      );
      await main.locator("aside.detail:not(.detail-empty)").waitFor({ timeout: 5000 });
      await expectCount(main.locator(".flow-row.selected .compose-badge"), 1);
    },
  );

  desktopTest(
    "a send to a refused port keeps the drawer on its error and opens the inspector on it",
    async (session) => {
      const { main } = session;
      await ready(main);
      const closed = await freePort();
      await runCommand(main, "Open Compose");
      const compose = drawer(main);
      const url = `http://127.0.0.1:${closed}/refused`;
      await compose.getByLabel("Request URL").fill(url);
      await compose.getByRole("button", { name: "Send" }).click();
      await expectText(compose.getByRole("alert"), "refused");
      assert.equal(await compose.getByLabel("Request URL").inputValue(), url, "the request stays for another try");
      const row = page$.rows(main).filter({ hasText: url });
      await expectCount(row, 1);
      await eventually(async () => assert.match((await row.getAttribute("class")) ?? "", /\bselected\b/));
      await eventually(async () =>
        assert.doesNotMatch((await inspector(main).getAttribute("class")) ?? "", /collapsed/),
      );
      await main.locator("aside.detail:not(.detail-empty)").waitFor({ timeout: 5000 });
    },
  );
});

describe("code export", () => {
  const name = "Grüße 日本";
  for (const form of exportForms) {
    desktopTest(
      `${form.id}: the copied code sends a header beyond ASCII and [ ] as captured`,
      async (session) => {
        const { main } = session;
        await ready(main);
        const pathAndQuery = `/export-${form.id}?a[]=1`;
        await sent(session, pathAndQuery, ["-g", "-H", `X-Name: ${name}`]);
        const row = rowFor(main, pathAndQuery);
        await expectCount(row, 1);
        await page$.cell(row, "host").click({ button: "right" });
        if (form.id !== "curl") await main.locator("#menu-copy-code").click();
        await main.locator(form.menu).click();
        const text = await readClipboard(main, form.starts);
        const dir = await fs.mkdtemp(path.join(os.tmpdir(), "brelvo-export-e2e-"));
        try {
          const run = await form.run(dir, text);
          assert.equal(run.code, 0, run.stderr);
        } finally {
          await fs.rm(dir, { recursive: true, force: true });
        }
        const received = upstream.received(`/export-${form.id}`);
        assert.equal(received.length, 2, "the copied code sends one request");
        const [captured, replayed] = received;
        assert.equal(replayed.method, "GET");
        assert.equal(replayed.target, captured.target);
        assert.equal(replayed.headers.upgrade, undefined);
        // Node reads header bytes as Latin-1: these are the UTF-8 bytes.
        if (/left out: .*X-Name/.test(text)) assert.equal(replayed.headers["x-name"], undefined);
        else assert.equal(Buffer.from(replayed.headers["x-name"], "latin1").toString("utf8"), name);
      },
      { skip: form.present ? false : `${form.id} is not installed` },
    );
  }
});

describe("diff drawer", () => {
  desktopTest(
    "picks slot B from the grid through its clear scrim, and keeps Use selected under a search",
    async (session) => {
      const { main } = session;
      await ready(main);
      // Header names and values that the phrase table knows as texts.
      await sent(session, "/diff?q=1", ["-H", "Status: Size"]);
      await sent(session, "/diff?q=2", ["-H", "Status: Duration"]);
      const first = rowFor(main, "/diff?q=1");
      const second = rowFor(main, "/diff?q=2");
      await page$.cell(first, "host").click();
      await runCommand(main, "Open Request Comparison");
      const diff = drawer(main);
      const scrim = main.locator(".drawer-scrim.diff-scrim");
      const look = await scrim.evaluate((element) => {
        const style = getComputedStyle(element);
        return { background: style.backgroundColor, events: style.pointerEvents };
      });
      assert.deepEqual(look, { background: "rgba(0, 0, 0, 0)", events: "none" });
      await diff.locator(".diff-pick button").first().click();
      // The grid takes the click beside the panel.
      await page$.cell(second, "host").click();
      await expectCount(main.locator(".flow-row.selected").filter({ hasText: upstream.url("/diff?q=2") }), 1);
      await diff.locator(".diff-pick button").nth(1).click();
      await diff.locator(".diff-sections").waitFor({ timeout: 5000 });
      await expectText(diff.locator(".diff-slot").nth(1), "/diff?q=2");

      // Captured header names and values stay as they were captured.
      await writeLanguage(session.settings, "zh-CN");
      await expectAttribute(page$.root(main), "lang", "zh-CN", 15000);
      await expectText(diff.locator("h2"), "对比");
      const status = diff
        .locator(".diff-row.changed")
        .filter({ has: main.locator(".diff-label", { hasText: /^Status$/ }) });
      await expectCount(status, 1);
      await expectText(status.locator(".diff-value-a"), "Size");
      await expectText(status.locator(".diff-value-b"), "Duration");
      assert.equal(await status.locator(".diff-label").textContent(), "Status");

      // A search that hides the open flow keeps the buttons: they follow it.
      await page$.search(main).fill("host:nothing.test");
      await expectCount(page$.rows(main), 0);
      await expectCount(diff.locator(".diff-pick button"), 2);
    },
  );
});

// A right click on the element reported at a point of the window, which
// need not lie inside it (the grid's rows end before the window's edge).
const rightClickAt = (locator, x, y) =>
  locator.evaluate(
    (element, [clientX, clientY]) =>
      element.dispatchEvent(
        new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX, clientY, button: 2 }),
      ),
    [x, y],
  );

describe("context menus", () => {
  desktopTest("submenus open beside their row; at the window's edges menus keep 8 px clear", async (session) => {
    const { main } = session;
    await ready(main);
    await sent(session, "/menu?q=1");
    const row = rowFor(main, "/menu?q=1");
    await expectCount(row, 1);
    const box = await page$.cell(row, "host").boundingBox();
    const y = box.y + box.height / 2;
    const menu = main.locator(".context-menu");
    const submenu = menu.locator(".context-submenu");
    const rect = (locator) => locator.evaluate((element) => element.getBoundingClientRect().toJSON());

    // Well inside the window: the submenu's first row is level with its own row, right of the menu.
    await main.mouse.click(box.x + 10, y, { button: "right" });
    await main.locator("#menu-create-rule").click();
    const parent = await rect(main.locator("#menu-create-rule"));
    const firstChild = await rect(submenu.locator(".context-row").first());
    assert.ok(Math.abs(firstChild.top - parent.top) <= 1, `submenu row at ${firstChild.top}, its row at ${parent.top}`);
    assert.ok((await rect(submenu)).left >= parent.right - 1, "the submenu opens right of its row");
    await main.keyboard.press("Escape");
    await menu.waitFor({ state: "detached", timeout: 5000 });

    // At the right edge: the menu opens left of the point, the submenu left of the menu.
    const { width, height } = main.viewportSize();
    const x = width - 20;
    await rightClickAt(page$.cell(row, "host"), x, y);
    await menu.waitFor({ timeout: 5000 });
    await eventually(async () => {
      const placed = await rect(menu);
      assert.ok(placed.right <= x + 1, `menu right ${placed.right}, point ${x}`);
      assert.ok(placed.left >= 8);
    });
    await main.locator("#menu-copy-code").click();
    await expectAttribute(submenu, "class", "context-submenu flip");
    const flipped = await rect(submenu);
    assert.ok(flipped.right <= (await rect(main.locator("#menu-copy-code"))).left + 1, "left of its row");
    assert.ok(flipped.left >= 8);
    await main.keyboard.press("Escape");

    // Near the bottom: the menu opens above the point, its submenu moved up
    // only as far as it must to keep 8 px.
    const low = height - 4;
    await rightClickAt(page$.cell(row, "host"), box.x + 10, low);
    await menu.waitFor({ timeout: 5000 });
    await eventually(async () => {
      const placed = await rect(menu);
      assert.ok(placed.bottom <= low + 1, `menu bottom ${placed.bottom}, point ${low}`);
      assert.ok(placed.top >= 8);
    });
    await main.locator("#menu-create-rule").click();
    await eventually(async () => {
      const sub = await rect(submenu);
      assert.ok(sub.bottom <= height - 8 + 1, `submenu bottom ${sub.bottom} of ${height}`);
      assert.ok(sub.top >= 8 - 1);
    });
  });
});

describe("certificates in the browser front", () => {
  desktopTest("the palette reaches export, the guides and reset, in this computer's words", async (session) => {
    const { main } = session;
    await ready(main);
    const dialog = main.locator(".cert-dialog");

    await runCommand(main, "Install Certificate in a Java VM");
    await expectText(dialog, ["Install Certificate in a Java VM", "The default cacerts password is changeit."]);
    await main.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached", timeout: 5000 });

    await runCommand(main, "Open Certificates");
    await expectText(dialog, [
      "Install Certificate on This Computer",
      "Add the CA to this computer's certificate stores",
    ]);
    assert.doesNotMatch(await dialog.textContent(), /\bMac\b|keychain/);
    await main.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached", timeout: 5000 });

    const target = await fs.mkdtemp(path.join(os.tmpdir(), "brelvo-cert-export-"));
    try {
      await runCommand(main, "Export Certificate");
      await dialog.getByLabel("Destination folder").fill(target);
      await dialog.getByRole("button", { name: "Export brelvo-ca.pem" }).click();
      await expectText(dialog.locator(".cert-message"), "Certificate exported to the destination folder.");
      const pem = await fs.readFile(path.join(target, "brelvo-ca.pem"), "utf8");
      assert.match(pem, /^-----BEGIN CERTIFICATE-----/);
    } finally {
      await fs.rm(target, { recursive: true, force: true });
    }
    await main.keyboard.press("Escape");

    await runCommand(main, "Reset All Brelvo Certificates");
    await dialog.getByRole("button", { name: "Reset Certificates" }).click();
    await expectText(dialog.locator(".cert-message"), "A new Brelvo root certificate was generated.");
    await main.keyboard.press("Escape");

    await runCommand(main, "Add Custom Certificate");
    await dialog.getByLabel("PEM certificate path").fill("/nonexistent/custom-ca.pem");
    await dialog.getByRole("button", { name: "Add Certificate" }).click();
    await expectText(dialog.locator(".cert-message"), "Certificate file does not exist");
  });
});

describe("rules list and forms", () => {
  desktopTest("a disabled rule is struck through, and a check box sits beside its caption", async (session) => {
    const { main } = session;
    await ready(main);
    const saved = await session.invoke("save_rule", {
      rule: { id: "r-off", name: "Status", kind: "block", pattern: "Size*", target: "", enabled: false },
    });
    assert.ok(saved.ok, saved.error);
    await runCommand(main, "Open Rules");
    const rules = drawer(main);
    const off = rules.locator(".saved .rule.disabled");
    await expectCount(off, 1);
    const text = await off
      .locator("> div")
      .first()
      .evaluate((element) => {
        const style = getComputedStyle(element);
        return { line: style.textDecorationLine, color: style.color };
      });
    assert.equal(text.line, "line-through");
    const muted = await main.evaluate(() => {
      const probe = document.createElement("span");
      probe.style.color = "var(--color-muted)";
      document.body.append(probe);
      const color = getComputedStyle(probe).color;
      probe.remove();
      return color;
    });
    assert.equal(text.color, muted);

    await rules.getByRole("button", { name: "MOCK", exact: true }).click();
    const check = rules.locator(".rule-check").first();
    const [box, caption] = await Promise.all([
      check.locator("input").boundingBox(),
      check.locator("span").boundingBox(),
    ]);
    assert.ok(box.x + box.width <= caption.x, "the box is left of its caption");
    assert.ok(Math.abs(box.y + box.height / 2 - (caption.y + caption.height / 2)) <= 4, "on the caption's line");

    // The rule's name and pattern are the user's data, left as typed in Chinese.
    await writeLanguage(session.settings, "zh-CN");
    await expectAttribute(page$.root(main), "lang", "zh-CN", 15000);
    await expectText(off.locator("b"), "Status");
    await expectText(off.locator(".rule-line"), "Size*");
  });
});
