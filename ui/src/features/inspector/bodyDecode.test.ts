import { describe, expect, it } from "vitest";
import {
  base64ToBytes,
  decodeUtf8,
  eventLabel,
  hexDump,
  hexDumpText,
  hexLine,
  sourceLength,
  utf8Source,
  isEventStream,
  prettyEventData,
  renderBase64Payload,
  showsEventStream,
  splitVisibleEvents,
} from "./bodyDecode";
import { prettyJson } from "./bodyClass";

const bytes = (...b: number[]) => new Uint8Array(b);
const b64 = (...b: number[]) => btoa(String.fromCharCode(...b));

describe("base64ToBytes", () => {
  it.each([
    ["", []],
    [undefined, []],
    ["!!!!", []],
    ["QQ", [0x41]],
    ["QQ\n==", [0x41]],
    ["QQ=", []],
    ["Q", []],
    ["aGk=", [0x68, 0x69]],
    [" a G k = ", [0x68, 0x69]],
    ["/+8=", [0xff, 0xef]],
  ])("%j gives %j", (text, expected) => expect([...base64ToBytes(text)]).toEqual(expected));
});

describe("decodeUtf8", () => {
  it.each([
    [[0xc3, 0x28], null],
    [[0xef, 0xbb, 0xbf, 0x41], "A"],
    [[0xe4, 0xbd, 0xa0], "你"],
    [[0xe4, 0xbd], null],
    [[], ""],
  ])("%j gives %j", (input, expected) => expect(decodeUtf8(bytes(...input))).toBe(expected));
});

describe("hexLine and utf8Source", () => {
  it.each<[string, string]>([
    ["ASCII with a NUL", "a\0b"],
    ["two-byte and four-byte characters", "é𝄞"],
    ["more than one line", "0123456789abcdefXYZ"],
  ])("dumps %s as its UTF-8 bytes", (_, text) => {
    const source = utf8Source(text);
    const bytes = new TextEncoder().encode(text);
    expect(sourceLength(source)).toBe(bytes.length);
    expect(hexLine(source, 16)).toBe(hexLine(bytes, 16));
    expect(hexDumpText(text)).toBe(hexDump(bytes));
  });
  it("keeps an ASCII text as it is, without encoding it", () => {
    expect(utf8Source("{}")).toEqual({ ascii: "{}" });
  });
});

describe("hexDump", () => {
  it("lays out 16 bytes a line, padding the last", () => {
    const lines = hexDump(bytes(...Array.from({ length: 17 }, (_, i) => 0x41 + i))).split("\n");
    expect(lines).toHaveLength(2);
    expect(lines[0]).toBe("00000000  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP");
    expect(lines[1]).toBe(`00000010  ${"51".padEnd(47)}  Q`);
  });
  it("shows bytes outside printable ASCII as dots and no bytes as nothing", () => {
    expect(hexDump(bytes(0x7b, 0x00, 0x7f, 0x20))).toBe(`00000000  ${"7b 00 7f 20".padEnd(47)}  {.. `);
    expect(hexDump(bytes())).toBe("");
  });
});

describe("renderBase64Payload", () => {
  it.each([
    [b64(0xc3, 0x28), "raw", hexDump(bytes(0xc3, 0x28))],
    [b64(0xc3, 0x28), "pretty", hexDump(bytes(0xc3, 0x28))],
    [b64(0xef, 0xbb, 0xbf, 0x41), "raw", "A"],
    ["", "pretty", ""],
    ["", "raw", ""],
    [btoa('{"a":1}'), "pretty", '{\n  "a": 1\n}'],
    [btoa('{"a":1}'), "hex", hexDump(new TextEncoder().encode('{"a":1}'))],
  ])("%j in %s", (payload, mode, expected) => expect(renderBase64Payload(payload, mode, prettyJson)).toBe(expected));
});

describe("event streams", () => {
  const flow = (over: object = {}) => ({
    websocket: false,
    responseBody: "data: 1\n\n",
    responseHeaders: [["Content-Type", "Text/Event-Stream; charset=utf-8"]] as [string, string][],
    ...over,
  });
  it("recognises the content type in any case, never for WebSocket or empty bodies", () => {
    expect(isEventStream(flow().responseHeaders)).toBe(true);
    expect(showsEventStream(flow(), null)).toBe(true);
    expect(showsEventStream(flow({ websocket: true }), null)).toBe(false);
    expect(showsEventStream(flow({ responseBody: "" }), null)).toBe(false);
    expect(showsEventStream(flow(), { isSse: false })).toBe(false);
    expect(showsEventStream(flow({ responseHeaders: [] }), { isSse: true })).toBe(true);
  });
  it.each([
    ["[DONE]", "[DONE]"],
    ["ping", "ping"],
    ["{not json", "{not json"],
    ['  {"a":1}  ', '{\n  "a": 1\n}'],
    ["", ""],
  ])("prettyEventData(%j)", (data, expected) => expect(prettyEventData(data)).toBe(expected));
  it("labels and splits events", () => {
    expect(eventLabel({ event: null }, 0)).toBe("#1");
    expect(eventLabel({ event: "message" }, 4)).toBe("#5 · message");
    const events = Array.from({ length: 250 }, (_, i) => i);
    expect(splitVisibleEvents(events).hidden).toBe(50);
    expect(splitVisibleEvents(events).visible).toHaveLength(200);
    expect(splitVisibleEvents([1, 2, 3])).toEqual({ visible: [1, 2, 3], hidden: 0 });
  });
});
