import { describe, expect, it } from "vitest";
import { makeFlow } from "../testing/makeFlow";
import { codeExport, codeExportTargets, copySelectedRequestLabel, curlCommand } from "./index";
import { javaUri } from "./java";

const plainGet = makeFlow({ scheme: "http", host: "127.0.0.1", port: 8080, path: "/json?q=1" });
const textPost = makeFlow({
  method: "POST",
  host: "api.test",
  path: "/items",
  requestHeaders: [
    ["Content-Type", "application/json"],
    ["content-length", "13"],
    ["X-Note", "it's"],
  ],
  requestBody: '{"a":"b\\c"}\n',
});
const binaryPut = makeFlow({
  method: "PUT",
  host: "up.test",
  path: "/blob",
  requestHeaders: [["Content-Length", "3"]],
  requestBody: "",
  requestBodyBase64: "AAEC",
});

describe("cURL", () => {
  it.each([
    [plainGet, "curl -g -X 'GET' 'http://127.0.0.1:8080/json?q=1'"],
    [
      textPost,
      [
        "curl -g -X 'POST' 'https://api.test/items' \\",
        "  -H 'Content-Type: application/json' \\",
        "  -H 'content-length: 13' \\",
        "  -H 'X-Note: it'\\''s' \\",
        `  --data-raw '{"a":"b\\c"}\n'`,
      ].join("\n"),
    ],
    [
      binaryPut,
      [
        "curl -g -X 'PUT' 'https://up.test/blob' \\",
        "  -H 'Content-Length: 3' \\",
        "  -H 'Content-Type:' \\",
        "  --data-binary @request-body.bin # Binary body (4 base64 characters); decode it to this file first",
      ].join("\n"),
    ],
  ])("%#", (flow, text) => {
    expect(curlCommand(flow)).toBe(text);
    expect(codeExport(flow, "curl")).toBe(text);
  });
});

describe("Node fetch", () => {
  it.each([
    [
      plainGet,
      [
        "// Node fetch — GET http://127.0.0.1:8080/json?q=1",
        'import fetch from "node-fetch"; // 或浏览器全局 fetch；仅演示生成，未实际执行',
        "",
        'const response = fetch("http://127.0.0.1:8080/json?q=1", {',
        '  method: "GET",',
        "  headers: {  },",
        "});",
      ],
    ],
    [
      textPost,
      [
        "// Node fetch — POST https://api.test/items",
        'import fetch from "node-fetch"; // 或浏览器全局 fetch；仅演示生成，未实际执行',
        "",
        'const response = fetch("https://api.test/items", {',
        '  method: "POST",',
        '  headers: { "Content-Type": "application/json", "X-Note": "it\'s" },',
        '  body: "{\\"a\\":\\"b\\\\c\\"}\\n",',
        "});",
      ],
    ],
    [
      binaryPut,
      [
        "// Node fetch — PUT https://up.test/blob",
        'import fetch from "node-fetch"; // 或浏览器全局 fetch；仅演示生成，未实际执行',
        "",
        'const response = fetch("https://up.test/blob", {',
        '  method: "PUT",',
        "  headers: {  },",
        '  body: Buffer.from("AAEC", "base64"),',
        "});",
      ],
    ],
  ])("%#", (flow, lines) => {
    expect(codeExport(flow, "node")).toBe(lines.join("\n"));
  });
});

describe("Node fetch, beyond the layout", () => {
  it("hands a header value beyond ASCII over as the bytes of its UTF-8 form", () => {
    const text = codeExport(makeFlow({ requestHeaders: [["X-Name", "Grüße 日本"]] }), "node")!;
    expect(text).toContain('headers: { "X-Name": Buffer.from("Grüße 日本", "utf8").toString("latin1") },');
  });

  it.each([
    ["/p?a[]=1&b={x}|y", false],
    ["/p{1}", true],
    ["/a/./b", true],
    ["/p?q='x'", true],
    ["/é", true],
  ])("a target of %s carries the note that fetch rewrites it: %s", (path, noted) => {
    const second = codeExport(makeFlow({ path }), "node")!.split("\n")[1];
    expect(second.startsWith("// fetch percent-encodes")).toBe(noted);
  });
});

describe("Python requests", () => {
  it.each([
    [
      plainGet,
      [
        "# Python requests — GET http://127.0.0.1:8080/json?q=1",
        "import requests",
        "import base64  # 二进制正文用",
        "",
        "response = requests.request(",
        "    'GET',",
        "    'http://127.0.0.1:8080/json?q=1',",
        "    headers={},",
        ")",
      ],
    ],
    [
      textPost,
      [
        "# Python requests — POST https://api.test/items",
        "import requests",
        "import base64  # 二进制正文用",
        "",
        "response = requests.request(",
        "    'POST',",
        "    'https://api.test/items',",
        "    headers={",
        "    'Content-Type': 'application/json',",
        "    'X-Note': 'it\\'s',",
        "},",
        '    data="{\\"a\\":\\"b\\\\c\\"}\\n".encode("utf-8"),',
        ")",
      ],
    ],
    [
      binaryPut,
      [
        "# Python requests — PUT https://up.test/blob",
        "import requests",
        "import base64  # 二进制正文用",
        "",
        "response = requests.request(",
        "    'PUT',",
        "    'https://up.test/blob',",
        "    headers={},",
        '    data=base64.b64decode("AAEC"),',
        ")",
      ],
    ],
  ])("%#", (flow, lines) => {
    expect(codeExport(flow, "python")).toBe(lines.join("\n"));
  });

  it("escapes each quote of a triple quote, and CR LF, inside the body", () => {
    const text = codeExport(makeFlow({ method: "POST", requestBody: 'say """hi"""\r\n' }), "python");
    expect(text).toContain('    data="say \\"\\"\\"hi\\"\\"\\"\\r\\n".encode("utf-8"),');
  });

  it("sends a header value beyond ASCII as its UTF-8 bytes", () => {
    const text = codeExport(makeFlow({ requestHeaders: [["X-Name", "Grüße 日本"]] }), "python")!;
    expect(text).toContain(`    'X-Name': 'Grüße 日本'.encode("utf-8"),`);
  });

  it.each([
    ["/a/b;c=1?d=e&f=g+h~", false],
    ["/p?a[]=1", true],
    ["/p?a[]=1&b={x}", true],
    ["/a/../b", true],
    ["/a%2Fb", true],
    ["/é", true],
  ])("a target of %s is put back after preparing: %s", (path, raw) => {
    const lines = codeExport(makeFlow({ path }), "python")!.split("\n");
    if (!raw) {
      expect(lines).toContain("response = requests.request(");
      return;
    }
    expect(lines.slice(-7, -1)).toEqual([
      "request = session.prepare_request(requests.Request(",
      "    'GET',",
      "    url,",
      "    headers={},",
      "))",
      "request.url = url",
    ]);
    expect(lines.at(-1)).toBe("response = session.send(request)");
    expect(lines).toContain(`url = 'https://example.com${path}'`);
    expect(lines[1].startsWith("# http.client writes the request line in ASCII")).toBe(path === "/é");
  });
});

describe("Go net/http", () => {
  const tail = [
    "\tclient := &http.Client{}",
    "\tresp, err := client.Do(req)",
    "\tif err != nil {",
    "\t\tpanic(err)",
    "\t}",
    "\tdefer resp.Body.Close()",
    '\t_, _ = fmt.Fprintf(io.Discard, "status: %s\\n", resp.Status)',
    "}",
  ];
  const check = ["\tif err != nil {", "\t\tpanic(err)", "\t}"];
  it.each([
    [
      plainGet,
      [
        "// Go net/http — GET http://127.0.0.1:8080/json?q=1",
        "package main",
        "",
        "import (",
        '\t"net/http"',
        '\t"fmt"',
        '\t"io"',
        ")",
        "",
        "func main() {",
        "\tbody := http.NoBody",
        '\treq, err := http.NewRequest("GET", "http://127.0.0.1:8080/json?q=1", body)',
        ...check,
        "",
        ...tail,
      ],
    ],
    [
      textPost,
      [
        "// Go net/http — POST https://api.test/items",
        "package main",
        "",
        "import (",
        '\t"net/http"',
        '\t"strings"',
        '\t"fmt"',
        '\t"io"',
        ")",
        "",
        "func main() {",
        '\tbody := strings.NewReader(`{"a":"b\\c"}',
        "`)",
        '\treq, err := http.NewRequest("POST", "https://api.test/items", body)',
        ...check,
        '\treq.Header.Add("Content-Type", "application/json")',
        '\treq.Header.Add("X-Note", "it\'s")',
        ...tail,
      ],
    ],
    [
      binaryPut,
      [
        "// Go net/http — PUT https://up.test/blob",
        "package main",
        "",
        "import (",
        '\t"bytes"',
        '\t"encoding/base64"',
        '\t"net/http"',
        '\t"fmt"',
        '\t"io"',
        ")",
        "",
        "func main() {",
        '\tbodyBytes, _ := base64.StdEncoding.DecodeString("AAEC")',
        "\tbody := bytes.NewReader(bodyBytes)",
        '\treq, err := http.NewRequest("PUT", "https://up.test/blob", body)',
        ...check,
        "",
        ...tail,
      ],
    ],
  ])("%#", (flow, lines) => {
    expect(codeExport(flow, "go")).toBe(lines.join("\n"));
  });

  it.each([
    ["a`b", '\tbody := strings.NewReader("a`b")'],
    ["a\r\nb", '\tbody := strings.NewReader("a\\r\\nb")'],
  ])("falls back to a quoted string for %j", (body, line) => {
    expect(codeExport(makeFlow({ method: "POST", requestBody: body }), "go")?.split("\n")).toContain(line);
  });
});

describe("Go net/http, beyond the layout", () => {
  it.each([
    [
      "a repeated header keeps each value",
      [
        ["X-Rep", "1"],
        ["X-Rep", "2"],
      ] as [string, string][],
      "",
      ['\treq.Header.Add("X-Rep", "1")', '\treq.Header.Add("X-Rep", "2")'],
    ],
    [
      "a NUL or BOM in the body is escaped, not raw",
      [],
      "a\u0000b\ufeffc\n",
      ['\tbody := strings.NewReader("a\\u0000b\\ufeffc\\n")'],
    ],
    ["line feeds and tabs stay in a raw literal", [], "a\tb\nc", ["\tbody := strings.NewReader(`a\tb", "c`)"]],
    [
      "controls in header values are escaped",
      [["X-A", "a\nb\u2028c\u0007"]] as [string, string][],
      "",
      ['\treq.Header.Add("X-A", "a\\nb\\u2028c\\u0007")'],
    ],
  ])("%s", (_name, requestHeaders, requestBody, lines) => {
    const text = codeExport(makeFlow({ method: "POST", requestHeaders, requestBody }), "go")!.split("\n");
    const at = text.indexOf(lines[0]);
    expect(at).toBeGreaterThan(0);
    expect(text.slice(at, at + lines.length)).toEqual(lines);
  });

  it("keeps a U+2028 of the URL out of the comment's line", () => {
    const text = codeExport(makeFlow({ path: "/a\u2028b\u2029c\u0085" }), "go")!;
    expect(text.split(/[\n\r\u2028\u2029\u0085]/)[0]).toBe(
      "// Go net/http — GET https://example.com/a\\u2028b\\u2029c\\u0085",
    );
  });
});

describe("Java URIs and headers", () => {
  it.each([
    ["http://h:1/p?a[]=1&b={a,b}", "http://h:1/p?a[]=1&b=%7Ba,b%7D"],
    ["http://h:1/a[1]/b?c[]=2", "http://h:1/a%5B1%5D/b?c[]=2"],
    ["http://[::1]:8080/x|y z", "http://[::1]:8080/x%7Cy%20z"],
    ['https://h/%41%zz#frag"', "https://h/%41%25zz%23frag%22"],
    ["https://h/é中\u2028", "https://h/%C3%A9%E4%B8%AD%E2%80%A8"],
    ["https://h/ok;a=1/(x)~*'!$,+@:", "https://h/ok;a=1/(x)~*'!$,+@:"],
  ])("%s is sent to URI.create as %s", (path, uri) => {
    const url = new URL(path);
    const flow = makeFlow({
      scheme: url.protocol.slice(0, -1),
      host: url.host.replace(/:\d+$/, ""),
      port: Number(url.port || 443),
      path: path.slice(path.indexOf("/", 8)),
    });
    expect(javaUri(path)).toBe(uri);
    expect(codeExport(flow, "java")).toContain(`.uri(URI.create("${uri.replaceAll('"', '\\"')}"))`);
  });

  it("names in a comment what it cannot send as captured", () => {
    const flow = makeFlow({
      path: "/a[1]?q=x",
      requestHeaders: [
        ["Host", "h"],
        ["X-Name", "Grüße 日本"],
        ["X-Plain", "ok"],
      ],
    });
    const lines = codeExport(flow, "java")!.split("\n");
    expect(lines.slice(1, 4)).toEqual([
      "// java.net.http sets these headers itself: Host",
      "// java.net.http sends header values in ASCII only; left out: X-Name",
      "// java.net.URI refuses some characters of this target as captured: they go percent-encoded",
    ]);
    expect(lines.filter((line) => line.includes(".header("))).toEqual(['        .header("X-Plain", "ok")']);
    expect(codeExport(makeFlow({ path: "/p?a[]=1" }), "java")!.split("\n")[1]).toBe("import java.net.URI;");
  });

  it("leaves out the headers the client refuses to set", () => {
    const headers: [string, string][] = [
      ["Host", "h"],
      ["connection", "keep-alive"],
      ["Content-Length", "1"],
      ["Expect", "100-continue"],
      ["Upgrade", "h2c"],
      ["X-Kept", "1"],
      ["X-Kept", "2"],
    ];
    const lines = codeExport(makeFlow({ requestHeaders: headers }), "java")!.split("\n");
    expect(lines.filter((line) => line.includes(".header("))).toEqual([
      '        .header("X-Kept", "1")',
      '        .header("X-Kept", "2")',
    ]);
  });
});

describe("Java java.net.http", () => {
  const head = [
    "import java.net.URI;",
    "import java.net.http.HttpClient;",
    "import java.net.http.HttpRequest;",
    "import java.net.http.HttpResponse;",
    "import java.util.Base64; // 二进制正文用",
    "",
    "HttpRequest request = HttpRequest.newBuilder()",
  ];
  const tail = [
    "        .build();",
    "",
    "HttpResponse<String> response = HttpClient.newBuilder()",
    "        .version(HttpClient.Version.HTTP_1_1)",
    "        .build()",
    "        .send(request, HttpResponse.BodyHandlers.ofString());",
    "System.out.println(response.statusCode());",
  ];
  it.each([
    [
      plainGet,
      [
        "// Java java.net.http — GET http://127.0.0.1:8080/json?q=1",
        ...head,
        '        .uri(URI.create("http://127.0.0.1:8080/json?q=1"))',
        '        .method("GET", HttpRequest.BodyPublishers.noBody())',
        ...tail,
      ],
    ],
    [
      textPost,
      [
        "// Java java.net.http — POST https://api.test/items",
        ...head,
        '        .uri(URI.create("https://api.test/items"))',
        '        .header("Content-Type", "application/json")',
        '        .header("X-Note", "it\'s")',
        '        .method("POST", HttpRequest.BodyPublishers.ofString("{\\"a\\":\\"b\\\\c\\"}\\n"))',
        ...tail,
      ],
    ],
    [
      binaryPut,
      [
        "// Java java.net.http — PUT https://up.test/blob",
        ...head,
        '        .uri(URI.create("https://up.test/blob"))',
        '        .method("PUT", HttpRequest.BodyPublishers.ofByteArray(Base64.getDecoder().decode("AAEC")))',
        ...tail,
      ],
    ],
  ])("%#", (flow, lines) => {
    expect(codeExport(flow, "java")).toBe(lines.join("\n"));
  });
});

describe("codeExport", () => {
  it("keeps the comment on one line when method or URL hold line breaks", () => {
    const flow = makeFlow({ method: "GE\nT", path: '/a"\tb\r' });
    for (const id of ["node", "python", "go", "java"]) {
      expect(codeExport(flow, id)?.split("\n")[0]).toMatch(/ — GE\\nT https:\/\/example\.com\/a\\"\\tb\\r$/);
    }
  });

  it("gives nothing for an unknown target", () => {
    expect(codeExport(plainGet, "rust")).toBeUndefined();
    expect(codeExport(plainGet, "toString")).toBeUndefined();
  });

  it("labels the palette commands in menu order", () => {
    expect(codeExportTargets.map(copySelectedRequestLabel)).toEqual([
      "Copy Selected Request as cURL",
      "Copy Selected Request as Node fetch",
      "Copy Selected Request as Python (requests)",
      "Copy Selected Request as Go (net/http)",
      "Copy Selected Request as Java (java.net.http)",
    ]);
  });
});
