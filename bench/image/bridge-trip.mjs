// Times a picture's whole trip from the page through the command bridge to `process_image` and back,
// in the real program, along the path the page itself takes: a picture picked in the character form's
// file picker, until the form shows the avatar made of it. The page's own request is watched on its
// way: the time from the pick to the request (reading the file and building the request body), the
// request itself (the bridge both ways, with the host's decode, resize and encode), and what follows
// until the avatar is shown. Prints medians with least and greatest and the load average.
// Usage: DISPLAY=:N node bench/image/bridge-trip.mjs [megabytes] [runs]
import { launch, pageOrigin } from "../../tests/e2e/harness.mjs";
import { loadAverage, spread } from "../processes.mjs";

const megabytes = Number(process.argv[2] ?? 5);
const runs = Number(process.argv[3] ?? 5);
const loadBefore = loadAverage();
const session = await launch();
try {
  // Drawing the pictures and their runs take long on a busy machine: a slow run is a figure, not a failure.
  await session.command("POST", "/timeouts", { script: 900_000 });
  await session.navigate(`${pageOrigin}/create-character`);
  await session.waitFor("the character form", () => session.execute(`return document.querySelector('input[type="file"]') !== null`));
  const figures = await session.run(
    `const [size, runs] = args;
    // A noisy PNG drawn in the page is about as large as its pixels, so its size is easy to aim for. Each
    // run picks another one, so that each shows another avatar.
    const side = Math.ceil(Math.sqrt(size / 3));
    const canvas = new OffscreenCanvas(side, side);
    const context = canvas.getContext("2d");
    const pictures = [];
    for (let run = 0; run < runs; run++) {
      const image = context.createImageData(side, side);
      for (let i = 0; i < image.data.length; i++) image.data[i] = (i % 4 === 3) ? 255 : (Math.random() * 256) | 0;
      context.putImageData(image, 0, 0);
      pictures.push(new File([await canvas.convertToBlob({ type: "image/png" })], "noise.png", { type: "image/png" }));
    }

    // The page's own request for the command, timed from its call to its answer's body.
    const requests = [];
    const pageFetch = window.fetch;
    window.fetch = async (url, init) => {
      if (!String(url).endsWith("/process_image")) return pageFetch(url, init);
      // Counted before the clock starts; a body of numbers as JSON is ASCII, a character a byte.
      const bytes = typeof init?.body === "string" ? init.body.length : init?.body?.byteLength ?? init?.body?.size;
      const request = { start: performance.now(), type: init?.headers?.["Content-Type"] ?? new Headers(init?.headers).get("Content-Type"), bytes };
      requests.push(request);
      const response = await pageFetch(url, init);
      const copy = response.clone();
      await copy.arrayBuffer();
      request.end = performance.now();
      return response;
    };
    const input = document.querySelector('input[type="file"]');
    const avatar = () => [...document.querySelectorAll("img")].find((img) => img.src.startsWith("data:image/webp"))?.src;
    const rows = [];
    try {
      for (let run = 0; run < runs; run++) {
        const before = avatar();
        const transfer = new DataTransfer();
        transfer.items.add(pictures[run]);
        input.files = transfer.files;
        const picked = performance.now();
        input.dispatchEvent(new Event("change", { bubbles: true }));
        while (requests.length <= run || requests[run].end === undefined || avatar() === undefined || avatar() === before) {
          if (performance.now() - picked > 60000) throw new Error("no avatar was shown");
          await new Promise((resolve) => requestAnimationFrame(resolve));
        }
        const shown = performance.now();
        const request = requests[run];
        rows.push({ toRequest: request.start - picked, trip: request.end - request.start, afterwards: shown - request.end, total: shown - picked,
          type: request.type, bytes: request.bytes });
      }
    } finally {
      window.fetch = pageFetch;
    }
    return { bytes: pictures[0].size, side, rows };`,
    [megabytes * 1024 * 1024, runs],
  );
  const column = (pick) => figures.rows.map(pick);
  const request = figures.rows[0];
  console.log(`picture: ${(figures.bytes / 1048576).toFixed(2)} MB PNG, ${figures.side}x${figures.side} pixels; ${runs} runs; load average before ${loadBefore}, after ${loadAverage()}`);
  console.log(`the page's request: ${(request.bytes / 1048576).toFixed(2)} MB of ${request.type}`);
  console.log(`median (least–greatest) ms`);
  console.log(`  pick to request (the page reads the file and builds the request body): ${spread(column((row) => row.toRequest), 1)}`);
  console.log(`  the request through the bridge, with the host's decode, resize and encode: ${spread(column((row) => row.trip), 1)}`);
  console.log(`  answer to the avatar shown: ${spread(column((row) => row.afterwards), 1)}`);
  console.log(`  pick to the avatar shown: ${spread(column((row) => row.total), 1)}`);
} finally {
  await session.close();
}
