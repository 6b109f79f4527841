// Not a test: prints how long a message takes to show when its text is shaped to make a Markdown
// parser slow, beside a plain message of the same size, both formatted the way the page formats them
// (parsed in a worker within its time budget, sanitised on the page). For each it prints the time until
// the message's HTML is there and the page's own thread time spent on it (medians of ROUNDS). The page's
// side runs on a stand-in document, which is slower than the webview's, so its figures are upper bounds.
import { performance as nodePerformance } from "node:perf_hooks";
import { it, vi } from "vitest";
import { NodeModuleWorker } from "./node-module-worker";

vi.mock("../../web/bridge", () => ({ invoke: async () => undefined }));
vi.stubGlobal("Worker", NodeModuleWorker);
const { formatMessage } = await import("../../web/conversation/format-message");
const { plainText } = await import("../../web/conversation/format-text");

const SIZE = Number(process.env.MESSAGE_BYTES ?? 16_000);
const ROUNDS = Number(process.env.ROUNDS ?? 3);

function repeated(unit: string): string {
  return unit.repeat(Math.ceil(SIZE / unit.length)).slice(0, SIZE);
}

function nestedList(): string {
  let text = "";
  for (let depth = 0; text.length < SIZE; depth = (depth + 1) % 200) text += `${"  ".repeat(depth)}- item\n`;
  return text.slice(0, SIZE);
}

const CORPUS: [string, string][] = [
  ["emphasis runs '_a*'", repeated("_a*")],
  ["open brackets '['", repeated("[")],
  ["double quotes", repeated('"')],
  ["nested list", nestedList()],
  ["deep quotation '> '", repeated("> ")],
  ["open links '[a]('", repeated("[a](")],
  ["backticks", repeated("`a")],
];
const PLAIN = repeated("The freighter's engine coughed twice and settled into a low hum. ");

interface Shown {
  /** From the call until the HTML is there. */
  wall: number;
  /** The page's thread busy meanwhile (the worker's thread not counted). */
  pageThread: number;
  asWritten: boolean;
}

// The page keeps the HTML of texts it formatted lately; every formatting here gets a text of its own.
let formattings = 0;

async function showOnce(shape: string): Promise<Shown> {
  const text = `${shape}\n${++formattings}`;
  const busyBefore = nodePerformance.eventLoopUtilization();
  const start = nodePerformance.now();
  const html = await formatMessage(text);
  const wall = nodePerformance.now() - start;
  const { active } = nodePerformance.eventLoopUtilization(busyBefore);
  return { wall, pageThread: active, asWritten: html === plainText(text) };
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Medians of ROUNDS formattings of the text. */
async function show(text: string): Promise<Shown> {
  const rounds: Shown[] = [];
  for (let round = 0; round < ROUNDS; round++) rounds.push(await showOnce(text));
  return {
    wall: median(rounds.map((shown) => shown.wall)),
    pageThread: median(rounds.map((shown) => shown.pageThread)),
    asWritten: rounds.every((shown) => shown.asWritten),
  };
}

const describe = ({ wall, pageThread, asWritten }: Shown) =>
  `${wall.toFixed(1)} ms (page thread ${pageThread.toFixed(1)} ms${asWritten ? ", shown as written" : ""})`;

it("formats pathological messages", async () => {
  await show(PLAIN);
  const plain = await show(PLAIN);
  console.log(`plain message of ${SIZE} characters: ${describe(plain)}`);
  let worst = plain;
  let busiest = plain;
  for (const [name, text] of CORPUS) {
    const shown = await show(text);
    if (shown.wall > worst.wall) worst = shown;
    if (shown.pageThread > busiest.pageThread) busiest = shown;
    console.log(`${name}: ${describe(shown)}, ${(shown.wall / plain.wall).toFixed(1)}x plain`);
  }
  console.log(`worst: ${describe(worst)}, ${(worst.wall / plain.wall).toFixed(1)}x the plain message`);
  console.log(`most page thread time: ${busiest.pageThread.toFixed(1)} ms, ${(busiest.pageThread / plain.pageThread).toFixed(1)}x the plain message's`);
});
