// Go program using net/http; imports only what the body needs. Headers are
// added, not set, so a repeated header keeps each of its values.
import { commentLine, doubleQuote, hasControlCharacter, programHeaders, type ExportRequest } from "./request";

function bodyStatement(request: ExportRequest): string {
  const body = request.body;
  if (body.kind === "binary") {
    return `\tbodyBytes, _ := base64.StdEncoding.DecodeString(${doubleQuote(body.base64)})\n\tbody := bytes.NewReader(bodyBytes)`;
  }
  if (body.kind === "text") {
    // A raw string literal cannot hold a backquote, would drop CRs, and Go
    // refuses some control characters in source.
    if (!/[`\r]/.test(body.text) && !hasControlCharacter(body.text.replace(/[\n\t]/g, ""))) {
      return `\tbody := strings.NewReader(\`${body.text}\`)`;
    }
    return `\tbody := strings.NewReader(${doubleQuote(body.text)})`;
  }
  return "\tbody := http.NoBody";
}

export function goText(request: ExportRequest): string {
  const binary = request.body.kind === "binary";
  const packages = [
    ...(binary ? ["bytes", "encoding/base64"] : []),
    "net/http",
    ...(request.body.kind === "text" ? ["strings"] : []),
    "fmt",
    "io",
  ];
  const headers = programHeaders(request).map(
    ([name, value]) => `\treq.Header.Add(${doubleQuote(name)}, ${doubleQuote(value)})`,
  );
  return [
    commentLine("//", "Go net/http", request),
    "package main",
    "",
    "import (",
    ...packages.map((path) => `\t"${path}"`),
    ")",
    "",
    "func main() {",
    bodyStatement(request),
    `\treq, err := http.NewRequest(${doubleQuote(request.method)}, ${doubleQuote(request.url)}, body)`,
    "\tif err != nil {",
    "\t\tpanic(err)",
    "\t}",
    ...(headers.length > 0 ? headers : [""]),
    "\tclient := &http.Client{}",
    "\tresp, err := client.Do(req)",
    "\tif err != nil {",
    "\t\tpanic(err)",
    "\t}",
    "\tdefer resp.Body.Close()",
    '\t_, _ = fmt.Fprintf(io.Discard, "status: %s\\n", resp.Status)',
    "}",
  ].join("\n");
}
