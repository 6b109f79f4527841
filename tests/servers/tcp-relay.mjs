import { connect, createServer } from "node:net";
import { pathToFileURL } from "node:url";

/** Passes every connection made to `listenHost` on to `targetHost:targetPort`, byte for byte. */
export async function startRelay({ listenHost, listenPort = 0, targetHost, targetPort }) {
  const relay = createServer((client) => {
    const upstream = connect(targetPort, targetHost);
    client.pipe(upstream).pipe(client);
    client.on("error", () => upstream.destroy());
    upstream.on("error", () => client.destroy());
  });
  await new Promise((resolve, reject) => {
    relay.once("error", reject);
    relay.listen(listenPort, listenHost, resolve);
  });
  return {
    port: relay.address().port,
    close: () => new Promise((resolve) => relay.close(resolve)),
  };
}

// Run as a program (inside a test host's network namespace): relay LISTEN_HOST LISTEN_PORT TARGET_HOST TARGET_PORT.
if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const [listenHost, listenPort, targetHost, targetPort] = process.argv.slice(2);
  const { port } = await startRelay({ listenHost, listenPort: Number(listenPort), targetHost, targetPort: Number(targetPort) });
  console.log(`listening ${port}`);
}
