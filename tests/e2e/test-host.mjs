import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import { startRelay } from "../servers/tcp-relay.mjs";

const relayProgram = new URL("../servers/tcp-relay.mjs", import.meta.url).pathname;

/**
 * A second host on a network of its own: a network namespace joined to this one by a veth pair.
 * A relay on the host passes its port 8080 on to `targetPort` on this machine's loopback, so a
 * server of the test looks like a plain http server on another machine. Needs root; without it
 * the reason is returned instead.
 */
export async function startTestHost(targetPort) {
  const id = process.pid % 10000;
  const namespace = `calvora-e2e-${process.pid}`;
  const subnet = `10.213.${id % 250}`;
  const [outside, inside] = [`cvo${id}`, `cvi${id}`];
  const ip = (...args) => execFileSync("ip", args, { stdio: ["ignore", "ignore", "pipe"] });
  try {
    ip("netns", "add", namespace);
  } catch (error) {
    return { unavailable: `no network namespace: ${error.stderr?.toString().trim() || error.message}` };
  }
  let inner;
  let outer;
  const close = async () => {
    inner?.kill();
    await outer?.close();
    ip("netns", "del", namespace);
  };
  try {
    ip("link", "add", outside, "type", "veth", "peer", "name", inside);
    ip("link", "set", inside, "netns", namespace);
    ip("addr", "add", `${subnet}.1/30`, "dev", outside);
    ip("link", "set", outside, "up");
    ip("-n", namespace, "addr", "add", `${subnet}.2/30`, "dev", inside);
    ip("-n", namespace, "link", "set", inside, "up");
    outer = await startRelay({ listenHost: `${subnet}.1`, targetHost: "127.0.0.1", targetPort });
    inner = spawn("ip", ["netns", "exec", namespace, process.execPath, relayProgram, `${subnet}.2`, "8080", `${subnet}.1`, String(outer.port)], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    const started = once(inner.stdout, "data").then(([line]) => line.toString().startsWith("listening"));
    const ended = once(inner, "exit").then(() => false);
    if (!(await Promise.race([started, ended]))) throw new Error("the test host's relay did not start");
    return { url: `http://${subnet}.2:8080`, close };
  } catch (error) {
    await close();
    throw error;
  }
}
