import { describe, expect, it } from "vitest";
import { makeFlow } from "../testing/makeFlow";
import { composeRequestFromFlow, emptyComposeRequest, validateComposeRequest, type ComposeRequest } from "./compose";

describe("composeRequestFromFlow", () => {
  it("takes method, URL, a copy of the request headers and the text body", () => {
    const headers: [string, string][] = [["Accept", "*/*"]];
    const flow = makeFlow({ method: "POST", port: 8443, path: "/a?b=1", requestHeaders: headers, requestBody: "x=1" });
    const request = composeRequestFromFlow(flow);
    expect(request).toEqual({
      method: "POST",
      url: "https://example.com:8443/a?b=1",
      headers: [["Accept", "*/*"]],
      body: "x=1",
    });
    request.headers[0][1] = "changed";
    expect(headers[0][1]).toBe("*/*");
  });

  it("does not carry a binary body", () => {
    expect(composeRequestFromFlow(makeFlow({ requestBody: "", requestBodyBase64: "AAE=" })).body).toBe("");
  });
});

describe("validateComposeRequest", () => {
  const valid: ComposeRequest = { method: "GET", url: "https://a.test/", headers: [], body: "" };
  it.each<[Partial<ComposeRequest>, string[]]>([
    [{}, []],
    [{ method: "  " }, ["Method is required"]],
    [{ url: "ftp://a.test" }, ["URL must start with http:// or https://"]],
    [{ headers: [[":path", "/"]] }, ['":path: /" is not a "Name: value" header line']],
    [
      {
        method: "",
        url: "",
        headers: [
          ["", "x"],
          ["Ok", "1"],
        ],
      },
      ["Method is required", "URL must start with http:// or https://", '": x" is not a "Name: value" header line'],
    ],
  ])("%j", (fields, errors) => {
    expect(validateComposeRequest({ ...valid, ...fields })).toEqual({ ok: errors.length === 0, errors });
  });

  it("refuses the empty request", () => {
    expect(validateComposeRequest(emptyComposeRequest()).errors).toEqual(["URL must start with http:// or https://"]);
  });
});
