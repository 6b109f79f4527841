// Not a test: imports a package of one character whose avatar is a PNG of about PICTURE_MB megabytes
// into the real program through the character list, and prints how far the page's web process and the
// host grew while it ran (highest resident size less the size just before) beside the picture's size.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { strToU8, zipSync } from "../../web/node_modules/fflate/esm/index.mjs";
import { makeNoisePng } from "../../tests/e2e/fixtures.mjs";
import { launch, makeProfile, pageOrigin } from "../../tests/e2e/harness.mjs";
import { command, processTree, webProcessBelow } from "../processes.mjs";

const PICTURE_MB = Number(process.env.BENCH_PICTURE_MB ?? 36);

function residentBytes(pid) {
  return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) * 1024;
}

const megabytes = (bytes) => (bytes / 1e6).toFixed(0);

// A square of about PICTURE_MB megabytes at three bytes a pixel.
const side = Math.round(Math.sqrt((PICTURE_MB * 1e6) / 3));
const picture = makeNoisePng(side, side);
const character = {
  id: "benchPicture01",
  lastUpdate: 1,
  name: "Pictured",
  definition: "One large picture.",
  greetings: ["Hello."],
  tagline: "",
  creatorNotes: null,
  avatar: `data:image/png;base64,${picture.toString("base64")}`,
};
const profile = makeProfile();
const file = join(profile.root, "picture.rpkg");
writeFileSync(
  file,
  zipSync({
    mimetype: [strToU8("application/vnd.calvora.rpkg"), { level: 0 }],
    "manifest.json": strToU8(JSON.stringify({ version: "1.0", exportedAt: new Date().toISOString() })),
    [`characters/${character.id}.json`]: strToU8(JSON.stringify(character)),
  }),
);

const session = await launch({ profile, env: { CALVORA_TEST_DIALOG_ANSWER: file } });
try {
  await session.navigate(`${pageOrigin}/characters`);
  await session.waitFor("the character list", () => session.execute("return document.querySelector('#button-slot button') !== null"));
  const webProcess = webProcessBelow(session.driver.pid);
  // The program is the first process the driver started; the webview's processes come below it.
  const host = processTree(session.driver.pid).find((pid) => pid !== session.driver.pid && !command(pid).startsWith("WebKit"));
  const before = { web: residentBytes(webProcess), host: residentBytes(host) };
  const peak = { ...before };
  const started = Date.now();
  await session.execute(
    '[...document.querySelectorAll("#button-slot button")].find((el) => el.textContent.trim() === "Import Character").click()',
  );
  await session.waitFor(
    "the thumbnail of the imported character",
    async () => {
      peak.web = Math.max(peak.web, residentBytes(webProcess));
      peak.host = Math.max(peak.host, residentBytes(host));
      return session.execute("return document.querySelector('[data-character-card] img') !== null");
    },
    { timeout: 600_000, interval: 20 },
  );
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  const growth = (name) => `+${megabytes(peak[name] - before[name])} MB over ${megabytes(before[name])} MB, ${((peak[name] - before[name]) / picture.length).toFixed(1)}x the picture`;
  console.log(`one-picture package: ${side}x${side} PNG avatar of ${megabytes(picture.length)} MB, imported in ${seconds} s`);
  console.log(`web process growth while importing: ${growth("web")}`);
  console.log(`host growth while importing: ${growth("host")}`);
} finally {
  await session.close();
}
