// How the test servers read and record a request: the body as text, JSON when it is JSON, and the
// headers and arrival time, so tests can compare what the page sent byte for byte.

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    request.on("error", reject);
  });
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** Reads the whole request and answers its record (see `RecordedRequest`). */
export async function recordRequest(request) {
  const body = await readBody(request);
  const url = new URL(request.url, "http://127.0.0.1");
  return {
    method: request.method,
    path: url.pathname,
    query: url.search,
    headers: { ...request.headers },
    body,
    json: parseJson(body),
    time: Date.now(),
  };
}
