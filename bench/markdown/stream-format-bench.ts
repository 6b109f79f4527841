// Not a test: prints what formatting a growing reply costs at each part, formatting the whole text
// every time beside reusing its settled blocks, measured in the same run on the same parts.
import { it } from "vitest";
import { createIncrementalMarkdown } from "../../web/conversation/incremental-markdown";
import { markdownToHtml } from "../../web/conversation/markdown-html";

const REPLY_CHARACTERS = Number(process.env.REPLY_CHARACTERS ?? 5_000);
const PART_CHARACTERS = 12;

const paragraph =
  '*She turns the lantern down.* "The tide won\'t wait," she says, and the harbour answers with a bell. It\'s a **long** night; the gulls settle one by one.';
const reply = Array.from({ length: Math.ceil(REPLY_CHARACTERS / (paragraph.length + 2)) }, () => paragraph)
  .join("\n\n")
  .slice(0, REPLY_CHARACTERS);
const lengths = Array.from({ length: Math.ceil(reply.length / PART_CHARACTERS) }, (_, part) => Math.min(reply.length, (part + 1) * PART_CHARACTERS));

function msPerPart(format: (text: string) => string): number {
  const start = performance.now();
  for (const length of lengths) format(reply.slice(0, length));
  return (performance.now() - start) / lengths.length;
}

it("formats a streaming reply", () => {
  msPerPart(markdownToHtml);
  msPerPart(createIncrementalMarkdown());
  const whole = msPerPart(markdownToHtml);
  const incremental = msPerPart(createIncrementalMarkdown());
  console.log(`a ${reply.length}-character reply in ${lengths.length} parts, formatted at every part:`);
  console.log(`  settled blocks reused: ${incremental.toFixed(3)} ms a part; whole text each time (baseline): ${whole.toFixed(3)} ms a part; ratio ${(incremental / whole).toFixed(2)}×`);
});
