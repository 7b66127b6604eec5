// The export forms run for real: each text is run by its own interpreter
// (curl, node, python3 with requests, java) against a loopback server that
// records the raw request, and must deliver exactly the captured one. Go is
// not installed here; its text is checked in codeExport.test.ts.
import { execFile, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { makeFlow } from "../testing/makeFlow";
import type { Flow, HeaderPair } from "../types";
import { codeExport } from "./index";

interface Received {
  method: string;
  target: string;
  headers: HeaderPair[];
  body: Buffer;
}

// A one-request-per-connection HTTP/1.1 server that keeps the bytes as sent.
function startRecorder(): Promise<{ server: Server; port: number; received: Received[] }> {
  const received: Received[] = [];
  const server = createServer((socket) => {
    let data = Buffer.alloc(0);
    socket.on("data", (chunk: Buffer) => {
      data = Buffer.concat([data, chunk]);
      const end = data.indexOf("\r\n\r\n");
      if (end < 0) return;
      const [line, ...fields] = data.subarray(0, end).toString("latin1").split("\r\n");
      const headers = fields.map((field): HeaderPair => {
        const colon = field.indexOf(":");
        return [field.slice(0, colon), field.slice(colon + 1).trim()];
      });
      const length = Number(headers.find(([name]) => name.toLowerCase() === "content-length")?.[1] ?? 0);
      if (data.length < end + 4 + length) return;
      const [method, target] = line.split(" ");
      received.push({ method, target, headers, body: data.subarray(end + 4, end + 4 + length) });
      socket.end("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    });
    socket.on("error", () => {});
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      resolve({ server, port: typeof address === "object" && address ? address.port : 0, received });
    }),
  );
}

const installed = (command: string) => spawnSync("sh", ["-c", `command -v ${command}`]).status === 0;
const hasRequests = installed("python3") && spawnSync("python3", ["-c", "import requests"]).status === 0;

function run(command: string, args: string[], cwd: string): Promise<{ code: number; stderr: string }> {
  return new Promise((resolve) => {
    execFile(command, args, { cwd, timeout: 60_000 }, (error, _stdout, stderr) => {
      resolve({ code: error ? (typeof error.code === "number" ? error.code : 1) : 0, stderr });
    });
  });
}

let dir = "";

// Java's snippet is a run of statements: give it a class and a main method.
function javaProgram(text: string): string {
  const lines = text.split("\n");
  const imports = lines.filter((line) => line.startsWith("import "));
  const body = lines.filter((line) => !line.startsWith("import "));
  return [
    ...imports,
    "public class Main {",
    "public static void main(String[] args) throws Exception {",
    ...body,
    "}",
    "}",
  ].join("\n");
}

// Writes the program of one form and runs it in the scratch directory.
async function runExport(id: string, flow: Flow): Promise<{ code: number; stderr: string }> {
  const text = codeExport(flow, id)!;
  const sub = mkdtempSync(join(dir, `${id}-`));
  switch (id) {
    case "curl":
      return run("sh", ["-c", text], sub);
    case "node":
      // The program imports node-fetch; Node's own fetch stands in for it.
      mkdirSync(join(sub, "node_modules/node-fetch"), { recursive: true });
      writeFileSync(join(sub, "node_modules/node-fetch/package.json"), '{"type":"module","main":"index.js"}');
      writeFileSync(join(sub, "node_modules/node-fetch/index.js"), "export default globalThis.fetch;\n");
      writeFileSync(join(sub, "main.mjs"), text);
      return run("node", ["main.mjs"], sub);
    case "python":
      writeFileSync(join(sub, "main.py"), text);
      return run("python3", ["main.py"], sub);
    default:
      writeFileSync(join(sub, "Main.java"), javaProgram(text));
      return run("java", ["Main.java"], sub);
  }
}

const percentDecoded = (target: string) =>
  Buffer.from(
    target.replace(/%([0-9A-Fa-f]{2})/g, (_m, hex: string) => String.fromCharCode(parseInt(hex, 16))),
    "latin1",
  );

// The values of each header name (lower-cased), repeated ones joined.
function headerValues(headers: readonly HeaderPair[]): Map<string, string> {
  const values = new Map<string, string>();
  for (const [name, value] of headers) {
    const key = name.toLowerCase();
    values.set(key, values.has(key) ? `${values.get(key)}${key === "cookie" ? "; " : ", "}${value}` : value);
  }
  return values;
}

const forms = [
  { id: "curl", present: installed("curl") },
  { id: "node", present: installed("node") },
  { id: "python", present: hasRequests },
  { id: "java", present: installed("java") },
];

describe("exported requests sent to a loopback server", () => {
  let recorder: Awaited<ReturnType<typeof startRecorder>>;
  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "brelvo-export-"));
    recorder = await startRecorder();
  });
  afterAll(() => {
    recorder.server.close();
    rmSync(dir, { recursive: true, force: true });
  });

  const cases: { name: string; flow: (port: number) => Flow }[] = [
    {
      name: "a form body that begins with @, [] and {} in the URL, empty and repeated headers",
      flow: (port) =>
        makeFlow({
          method: "POST",
          scheme: "http",
          host: "127.0.0.1",
          port,
          path: "/p?a[]=1&b={a,b}",
          requestHeaders: [
            ["Host", `127.0.0.1:${port}`],
            ["Content-Type", "application/x-www-form-urlencoded"],
            ["Content-Length", "20"],
            ["X-Empty", ""],
            ["X-Rep", "1"],
            ["x-rep", "2"],
            ["Cookie", "a=1"],
            ["Cookie", "b=2"],
          ],
          requestBody: "@/etc/hostname&x=[1]",
        }),
    },
    {
      name: "a text body with CR LF, quotes, controls and U+2028; U+2028 in the URL",
      flow: (port) =>
        makeFlow({
          method: "PUT",
          scheme: "http",
          host: "127.0.0.1",
          port,
          path: "/t/\u2028process.exit(3)//",
          requestHeaders: [
            ["Content-Type", "text/plain; charset=utf-8"],
            ["X-Quote", `it's "q" \\ \`b\``],
          ],
          requestBody: `one\r\ntwo "three" 'four' \\n \\ \t """ ''' \u0001\u007f é中 \u2028 end\r\n`,
        }),
    },
    {
      name: "a header value beyond ASCII and [ ] in the path and the query",
      flow: (port) =>
        makeFlow({
          method: "POST",
          scheme: "http",
          host: "127.0.0.1",
          port,
          path: "/p[1]/x?a[]=1&b=%5b",
          requestHeaders: [
            ["Content-Type", "text/plain"],
            ["X-Name", "Grüße 日本"],
          ],
          requestBody: "grüße",
        }),
    },
    {
      name: "a body without a content type, dot segments in the path",
      flow: (port) =>
        makeFlow({
          method: "PATCH",
          scheme: "http",
          host: "127.0.0.1",
          port,
          path: "/n/./x/../y",
          requestBody: "{a,b} [1]",
        }),
    },
  ];

  for (const form of forms) {
    it.skipIf(!form.present).each(cases)(
      `${form.id}: $name`,
      async ({ flow: build }) => {
        const flow = build(recorder.port);
        const before = recorder.received.length;
        const text = codeExport(flow, form.id)!;
        const result = await runExport(form.id, flow);
        expect(result.code, result.stderr).toBe(0);
        const received = recorder.received.slice(before);
        expect(received).toHaveLength(1);
        const [request] = received;
        expect(request.method).toBe(flow.method);
        // The target goes as captured unless the text says that its runtime
        // percent-encodes it (a server then reads the same characters) or
        // resolves its dot segments.
        const resolved = /dot segments/.test(text) && /\/\.\.?\//.test(flow.path);
        if (!/percent-encod/.test(text)) expect(request.target).toBe(flow.path);
        else if (!resolved)
          expect(percentDecoded(request.target)).toEqual(
            percentDecoded(Buffer.from(flow.path, "utf8").toString("latin1")),
          );
        expect(request.body).toEqual(Buffer.from(flow.requestBody, "utf8"));
        // Header values arrive as the bytes of their UTF-8 form, but for
        // those the text names as left out.
        const leftOut = /left out: (.*)/.exec(text)?.[1].toLowerCase().split(", ") ?? [];
        const got = headerValues(request.headers);
        for (const [name, value] of headerValues(flow.requestHeaders)) {
          if (leftOut.includes(name)) continue;
          expect([name, got.get(name)]).toEqual([name, Buffer.from(value, "utf8").toString("latin1")]);
        }
        if (!flow.requestHeaders.some(([name]) => name.toLowerCase() === "content-type")) {
          expect(got.get("content-type")).toBeUndefined();
        }
      },
      60_000,
    );
  }
});

describe("exported programs stay valid whatever the request holds", () => {
  const hostile = makeFlow({
    method: "PO\nST",
    path: "/a\u2028process.exit(3)\n'\"\\u000a*/\u0000\r\u0085",
    requestHeaders: [
      ["X-Line", "a\nb\r\nc"],
      ["X-Controls", "\u0000\u0007\u001b\u2029\ufeff\\u0022"],
      ["X-Quotes", `'''"""\``],
    ],
    requestBody: "x\u0000y\r\n\u2028\"\"\"'''\\u000d\\",
  });
  // Each form's file, how to write it, and the command that only parses or
  // compiles it.
  const checks = [
    { id: "node", file: "main.mjs", wrap: (t: string) => t, command: "node", args: ["--check", "main.mjs"] },
    {
      id: "python",
      file: "main.py",
      wrap: (t: string) => t,
      command: "python3",
      args: ["-c", "import ast; ast.parse(open('main.py', encoding='utf-8').read())"],
    },
    { id: "java", file: "Main.java", wrap: javaProgram, command: "javac", args: ["-encoding", "UTF-8", "Main.java"] },
  ];
  for (const check of checks) {
    it.skipIf(!installed(check.command))(
      `${check.id}: the program parses`,
      async () => {
        const sub = mkdtempSync(join(tmpdir(), "brelvo-export-check-"));
        writeFileSync(join(sub, check.file), check.wrap(codeExport(hostile, check.id)!));
        const result = await run(check.command, check.args, sub);
        rmSync(sub, { recursive: true, force: true });
        expect(result.code, result.stderr).toBe(0);
      },
      60_000,
    );
  }
});
