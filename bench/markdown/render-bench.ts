// Not a test: prints how long message formatting takes for text shaped to make a Markdown parser
// slow, beside a plain message of the same size, each measured in the same run.
import { it, vi } from "vitest";

vi.mock("../../web/bridge", () => ({ invoke: async () => undefined }));
const { formatText } = await import("../../web/conversation/format-text");

const SIZE = Number(process.env.MESSAGE_BYTES ?? 16_000);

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

function timeOf(text: string): number {
  const start = performance.now();
  formatText(text);
  return performance.now() - start;
}

it("formats pathological messages", () => {
  timeOf(PLAIN);
  const plain = timeOf(PLAIN);
  console.log(`plain message of ${SIZE} characters: ${plain.toFixed(1)} ms`);
  let worst = 0;
  for (const [name, text] of CORPUS) {
    const time = timeOf(text);
    worst = Math.max(worst, time);
    console.log(`${name}: ${time.toFixed(1)} ms (${(time / plain).toFixed(1)}x plain)`);
  }
  console.log(`worst: ${worst.toFixed(1)} ms, ${(worst / plain).toFixed(1)}x the plain message`);
});
