import { describe, expect, it } from "vitest";
import { decodeAs, detectEncodings, expiryText } from "./quickView";

const b64url = (value: object) =>
  btoa(JSON.stringify(value)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");
const jwt = `${b64url({ alg: "HS256" })}.${b64url({ sub: "u1", exp: 1700000000 })}.sig`;

describe("detectEncodings", () => {
  it.each([
    [jwt, ["jwt"]],
    ['{"a":1}', ["json"]],
    ['"str"', []],
    ["aGVsbG8=", ["base64"]],
    ["a%20b", ["url"]],
    ["a=1&b=", ["form"]],
    ["abcd", ["base64"]],
    ["a=1&b", []],
    ["   ", []],
    ["x".repeat(100_001), []],
  ])("%s", (text, expected) => expect(detectEncodings(text)).toEqual(expected));
});

describe("decodeAs", () => {
  it.each([
    ["json", '{"a":1}', { ok: true, pretty: '{\n  "a": 1\n}' }],
    ["json", '"s"', { ok: false, error: "This is not valid JSON." }],
    ["base64", "aGVs bG8=", { ok: true, pretty: "hello" }],
    ["base64", "/w==", { ok: false, error: "Base64 decoded successfully, but the bytes are not valid UTF-8 text." }],
    ["base64", "!!", { ok: false, error: "This is not a valid Base64 character sequence." }],
    ["url", "a%2Bb+c", { ok: true, pretty: "a+b+c" }],
    ["url", "abc", { ok: false, error: "No percent-encoded content was found." }],
    ["url", "%E0%A4%A", { ok: false, error: "URL decoding failed because the percent encoding is incomplete." }],
    [
      "form",
      "a=1+2&b=%3D",
      {
        ok: true,
        entries: [
          ["a", "1 2"],
          ["b", "="],
        ],
      },
    ],
    ["form", "&&", { ok: false, error: "No k=v pairs could be parsed." }],
    ["json", "  ", { ok: false, error: "There is no content to decode." }],
    ["json", "x".repeat(100_001), { ok: false, error: "The selection exceeds the 100000-character decoding limit." }],
  ] as const)("%s of %j", (kind, text, expected) => expect(decodeAs(kind, text)).toEqual(expected));
  it("decodes a JWT's header and payload and its expiry", () => {
    const result = decodeAs("jwt", jwt);
    expect(result).toEqual({
      ok: true,
      exp: 1700000000,
      pretty: `Header\n{\n  "alg": "HS256"\n}\n\nPayload\n{\n  "sub": "u1",\n  "exp": 1700000000\n}`,
    });
    expect(expiryText(1700000000)).toBe("2023-11-14 22:13:20Z");
  });
});
