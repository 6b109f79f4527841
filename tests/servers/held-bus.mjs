// A stand-in for the desktop's session bus, for tests of a credential store that keeps the program
// waiting, as a keyring does while its unlock prompt is open: while held, every connection is taken
// and never answered; otherwise each is closed at once, as where no bus runs.
import { createServer } from "node:net";

/** Listens on the Unix socket `path`; `address` is the bus address to hand to the program. */
export async function startHeldBus(path) {
  const waiting = new Set();
  let holding = false;
  const server = createServer((socket) => {
    if (!holding) {
      socket.destroy();
      return;
    }
    waiting.add(socket);
    socket.on("close", () => waiting.delete(socket));
    socket.on("error", () => {});
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(path, resolve);
  });
  const letGo = () => {
    holding = false;
    for (const socket of waiting) socket.destroy();
  };
  return {
    address: `unix:path=${path}`,
    /** How many connections wait for an answer. */
    get waiting() {
      return waiting.size;
    },
    hold() {
      holding = true;
    },
    /** Ends the hold: the waiting connections are closed, so their calls fail as without a bus. */
    letGo,
    close() {
      letGo();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
