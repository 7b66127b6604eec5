// The format client against the worker's own request handling, joined by
// an in-process channel that delivers each message in a later task, as a
// worker would: which texts cross, and what comes back.
import { afterEach, describe, expect, it, vi } from "vitest";
import { emptyTreeState, treeRowAt, type TreeRows } from "./bodyClass";
import { createFormatClient, HELD_TEXTS, type WorkerLike } from "./formatClient";
import { partCollector, type TextPart, type WorkerReply, type WorkerRequest } from "./formatProtocol";
import { createFormatService } from "./formatService";

function channel() {
  const service = createFormatService();
  const parts = partCollector();
  const sent: (WorkerRequest | TextPart)[] = [];
  let fail = false;
  const worker: WorkerLike = {
    postMessage(message) {
      sent.push(message);
      setTimeout(() => {
        const request = parts.take<WorkerRequest>(message);
        if (!request) return;
        if (fail && request.kind !== "drop" && request.kind !== "reset") {
          fail = false;
          worker.onerror?.(new Event("error"));
          return;
        }
        const reply = service.answer(request);
        if (reply) worker.onmessage?.({ data: reply } as MessageEvent<WorkerReply>);
      }, 0);
    },
    onmessage: null,
    onerror: null,
  };
  // The characters of captured texts that crossed since the last call.
  let counted = 0;
  const textSent = () => {
    const texts = sent.slice(counted).map((m) => ("text" in m ? (m.text ?? "") : ""));
    counted = sent.length;
    return texts.join("");
  };
  return { service, sent, textSent, failNext: () => (fail = true), client: createFormatClient(() => worker) };
}

const shownRows = (rows: TreeRows | null) =>
  rows
    ? Array.from({ length: rows.depths.length }, (_, i) => treeRowAt(rows, i)).map((r) => `${r.key}:${r.label}`)
    : [];

afterEach(() => vi.restoreAllMocks());

describe("format client and worker", () => {
  const body = JSON.stringify({ list: [1, 2], name: "n" });

  it("sends a body once for the tree and keeps its parse while nodes are toggled", async () => {
    const { client, textSent } = channel();
    const first = await client.treeInWorker(body, emptyTreeState, 2);
    expect(shownRows(first.rows)).toEqual(["list:[2]", "0:1", "1:2", 'name:"n"']);
    expect(textSent()).toBe(body);
    const parse = vi.spyOn(JSON, "parse");
    const closed = await client.treeInWorker(body, { open: new Set(), closed: new Set(["[0]"]) }, 2);
    expect(shownRows(closed.rows)).toEqual(["list:[2]", 'name:"n"']);
    expect(textSent()).toBe("");
    expect(parse).not.toHaveBeenCalled();
  });

  it("gives a held body's pretty form again without asking, and searches it by key", async () => {
    const { client, sent, textSent } = channel();
    const pretty = await client.prettyInWorker(body);
    expect(pretty.text).toBe(JSON.stringify(JSON.parse(body), null, 2));
    expect(client.prettyHeld(body)).toBe(pretty);
    textSent();
    const asked = sent.length;
    expect(await client.prettyInWorker(body)).toBe(pretty);
    expect(sent.length).toBe(asked);
    const found = await client.searchInWorker(pretty.text, '"n"', false);
    expect(found).toEqual({
      ok: true,
      matches: [{ index: pretty.text.lastIndexOf('"n"'), length: 3 }],
      active: 0,
      exhausted: false,
    });
    expect(textSent()).toBe("");
  });

  it("drops the oldest texts past the limit, in step with the worker", async () => {
    const { client, service, textSent } = channel();
    const texts = Array.from({ length: HELD_TEXTS + 2 }, (_, i) => `text ${i} `.repeat(3));
    for (const text of texts) await client.searchInWorker(text, "t", false);
    expect(service.heldKeys()).toHaveLength(HELD_TEXTS);
    textSent();
    // The newest is still held; the first was dropped and crosses again.
    await client.searchInWorker(texts.at(-1)!, "x", false);
    expect(textSent()).toBe("");
    expect((await client.searchInWorker(texts[0], "text", false)).ok).toBe(true);
    expect(textSent()).toBe(texts[0]);
    expect(service.heldKeys()).toHaveLength(HELD_TEXTS);
  });

  it("sends the text again when the worker no longer holds it", async () => {
    const { client, service, textSent } = channel();
    await client.searchInWorker(body, "n", false);
    service.answer({ id: 0, kind: "reset" });
    textSent();
    const found = await client.searchInWorker(body, "name", false);
    expect(found.ok && found.matches).toEqual([{ index: body.indexOf("name"), length: 4 }]);
    expect(textSent()).toBe(body);
  });

  it("forgets every held text when the worker fails", async () => {
    const { client, service, textSent, failNext } = channel();
    await client.prettyInWorker(body);
    failNext();
    expect(await client.searchInWorker(body, "n", false)).toEqual({
      ok: true,
      matches: [],
      active: 0,
      exhausted: false,
    });
    await vi.waitFor(() => expect(service.heldKeys()).toEqual([]));
    expect(client.prettyHeld(body)).toBeNull();
    textSent();
    expect((await client.treeInWorker(body, emptyTreeState, 2)).rows).not.toBeNull();
    expect(textSent()).toBe(body);
  });
});
