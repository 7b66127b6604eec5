// Java snippet using java.net.http.
import { commentLine, doubleQuote, programHeaders, type ExportRequest } from "./request";

function publisher(request: ExportRequest): string {
  const body = request.body;
  if (body.kind === "binary") {
    return `HttpRequest.BodyPublishers.ofByteArray(Base64.getDecoder().decode(${doubleQuote(body.base64)}))`;
  }
  if (body.kind === "text") return `HttpRequest.BodyPublishers.ofString(${doubleQuote(body.text)})`;
  return "HttpRequest.BodyPublishers.noBody()";
}

export function javaText(request: ExportRequest): string {
  const indent = "        ";
  return [
    commentLine("//", "Java java.net.http", request),
    "import java.net.URI;",
    "import java.net.http.HttpClient;",
    "import java.net.http.HttpRequest;",
    "import java.net.http.HttpResponse;",
    "import java.util.Base64; // 二进制正文用",
    "",
    "HttpRequest request = HttpRequest.newBuilder()",
    `${indent}.uri(URI.create(${doubleQuote(request.url)}))`,
    ...programHeaders(request).map(([name, value]) => `${indent}.header(${doubleQuote(name)}, ${doubleQuote(value)})`),
    `${indent}.method(${doubleQuote(request.method)}, ${publisher(request)})`,
    `${indent}.build();`,
    "",
    "HttpResponse<String> response = HttpClient.newHttpClient()",
    `${indent}.send(request, HttpResponse.BodyHandlers.ofString());`,
    "System.out.println(response.statusCode());",
  ].join("\n");
}
