// Generated HAR files, imported through import_har to store many flows at
// once (sending them through the proxy one by one would take minutes).
import fs from "node:fs/promises";

// A HAR document of `count` ordinary JSON exchanges, oldest first.
// `shape(entry, i)`, when given, may change each entry before it is written.
export async function writeHar(file, count, shape = () => {}) {
  const handle = await fs.open(file, "w");
  const start = Date.UTC(2026, 0, 5, 9, 0, 0);
  const hosts = ["api.example.com", "cdn.example.net", "auth.example.org", "img.example.com"];
  await handle.write('{"log":{"version":"1.2","creator":{"name":"measure","version":"1"},"entries":[');
  let chunk = "";
  for (let i = 0; i < count; i++) {
    const host = hosts[i % hosts.length];
    const status = i % 17 === 0 ? 404 : i % 29 === 0 ? 500 : 200;
    const body = JSON.stringify({ id: i, name: `item-${i}`, tags: ["a", "b"], ok: status === 200 });
    const entry = {
      startedDateTime: new Date(start + i * 50).toISOString(),
      time: 20 + (i % 180),
      request: {
        method: i % 5 === 0 ? "POST" : "GET",
        url: `https://${host}/v1/items/${i}?page=${i % 7}`,
        httpVersion: "HTTP/1.1",
        headers: [
          { name: "Accept", value: "application/json" },
          { name: "User-Agent", value: "measure/1.0" },
        ],
        queryString: [],
        cookies: [],
        headersSize: -1,
        bodySize: 0,
      },
      response: {
        status,
        statusText: status === 200 ? "OK" : "Error",
        httpVersion: "HTTP/1.1",
        headers: [{ name: "Content-Type", value: "application/json" }],
        cookies: [],
        content: { size: body.length, mimeType: "application/json", text: body },
        redirectURL: "",
        headersSize: -1,
        bodySize: body.length,
      },
      cache: {},
      timings: { send: 1, wait: 10 + (i % 100), receive: 2 },
    };
    shape(entry, i);
    chunk += (i === 0 ? "" : ",") + JSON.stringify(entry);
    if (chunk.length > 1 << 20) {
      await handle.write(chunk);
      chunk = "";
    }
  }
  await handle.write(`${chunk}]}}`);
  await handle.close();
}
