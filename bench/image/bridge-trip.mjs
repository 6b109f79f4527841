// Times a picture's whole trip from the page through the command bridge to `process_image` and back,
// in the real program, and splits off what the page spends turning the bytes into JSON.
// Usage: DISPLAY=:N node bench/image/bridge-trip.mjs [megabytes] [runs]
import { launch } from "../../tests/e2e/harness.mjs";

const megabytes = Number(process.argv[2] ?? 5);
const runs = Number(process.argv[3] ?? 5);
const session = await launch();
try {
  const figures = await session.run(
    `const [size, runs] = args;
    // A noisy PNG drawn in the page is about as large as its pixels, so its size is easy to aim for.
    const side = Math.ceil(Math.sqrt(size / 3));
    const canvas = new OffscreenCanvas(side, side);
    const context = canvas.getContext("2d");
    const image = context.createImageData(side, side);
    for (let i = 0; i < image.data.length; i++) image.data[i] = (i % 4 === 3) ? 255 : (Math.random() * 256) | 0;
    context.putImageData(image, 0, 0);
    const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: "image/png" })).arrayBuffer());
    const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
    const encode = [];
    const trip = [];
    for (let run = 0; run < runs; run++) {
      let start = performance.now();
      const body = JSON.stringify({ data: Array.from(bytes), maxDimension: 1024 });
      encode.push(performance.now() - start);
      start = performance.now();
      const response = await fetch("calvora-ipc://localhost/process_image", {
        method: "POST",
        headers: { "Content-Type": "application/json", "Calvora-Invoke-Key": window.__calvoraIpc.key,
          "Calvora-Callback": "1", "Calvora-Error": "2" },
        body,
      });
      if (response.headers.get("Calvora-Ipc-Status") !== "ok") throw new Error(await response.text());
      await response.arrayBuffer();
      trip.push(performance.now() - start);
    }
    return { bytes: bytes.length, side, body: JSON.stringify({ data: Array.from(bytes) }).length,
      encodeMs: median(encode), tripMs: median(trip) };`,
    [megabytes * 1024 * 1024, runs],
  );
  console.log(`picture: ${(figures.bytes / 1048576).toFixed(2)} MB PNG, ${figures.side}x${figures.side} pixels`);
  console.log(`request body: ${(figures.body / 1048576).toFixed(2)} MB of JSON`);
  console.log(`page: bytes to JSON text ${figures.encodeMs.toFixed(1)} ms (median of ${runs})`);
  console.log(`bridge trip incl. decode, resize, encode: ${figures.tripMs.toFixed(1)} ms (median of ${runs})`);
} finally {
  await session.close();
}
