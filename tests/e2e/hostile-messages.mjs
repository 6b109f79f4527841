// Message texts shaped to make Markdown parsing, sanitising or layout slow, for the chat-hold bench and
// the end-to-end walk through a chat of them. Each shape fills a text of the given length by repeating
// a unit; a text starts with a token of its own, so that find can jump to it.

const cycle = (units, length) => {
  let text = "";
  for (let index = 0; text.length < length; index += 1) text += units(index);
  return text.slice(0, length);
};
// Lines of this length keep the shapes that make a block or a break per line from growing
// hundreds of thousands of pixels tall.
const words = "a ".repeat(36);
const repeated = (unit) => (length) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length);

/** Shapes by name: each answers a text of `length` characters. */
export const HOSTILE_SHAPES = {
  "emphasis runs": repeated("_a*"),
  "one long word": repeated("a"),
  "strong openers": repeated("**a "),
  "unclosed stars": repeated("*a"),
  "strike runs": repeated("~~a"),
  brackets: repeated("["),
  "nested brackets": repeated("[a]["),
  "link openers": repeated("[a]("),
  "image openers": repeated("![a]("),
  backticks: repeated("`a``"),
  "less-than signs": repeated("<"),
  ampersands: repeated("&a"),
  backslashes: repeated("\\"),
  "HTML openers": repeated("<span><b>a "),
  "HTML comments": repeated("<!-- a "),
  "details openers": repeated("<details><summary>a"),
  "deep quotes": (length) => cycle((index) => `${"> ".repeat(index % 30)}${words}\n`, length),
  "deep lists": (length) => cycle((index) => `${"  ".repeat(index % 30)}- ${words}\n`, length),
  "wide table": (length) => {
    const row = `|${" a |".repeat(400)}\n`;
    return `${row}|${" - |".repeat(400)}\n${row.repeat(Math.ceil(length / row.length))}`.slice(0, length);
  },
  "e-mail autolinks": repeated("a@b. "),
  "www autolinks": repeated("www.a.b "),
  "URL autolinks": repeated("https://a.b/c?d=e "),
  "ordered-list markers": repeated(`1. 1. ${words}\n`),
  "heading lines": repeated(`# ${words}\n`),
  "setext lines": repeated(`${words}\n=\n`),
  "fence openers": repeated(`\`\`\`\n${words}\n`),
  "reference definitions": (length) => cycle((index) => `[r${index}]: /u${index}\n[r${index}] ${words}\n`, length),
  "line breaks": repeated(`${words}\n`),
  "zero-width characters": repeated("a\u200b\u200c\u200d"),
  "right-to-left text": repeated("\u05e9\u05dc\u05d5\u05dd a \u0645\u0631\u062d\u0628\u0627 \u202e"),
  "combining characters": repeated("a\u0301\u0302\u0303\u0304\u0305\u0306\u0307\u0308"),
  "CJK without spaces": repeated("\u6f22\u5b57\u304b\u306a\u4ea4\u3058\u308a"),
  "astral characters": repeated("\u{1f600}\u{1d400}"),
  "quote marks": repeated('"a'),
  "runs of spaces": repeated("a          \t"),
  "mixed inline": repeated("*_`[<&\\!~"),
  "marks on one letter": repeated(`a${"\u0301".repeat(20_000)}\n\n`),
};

/** Plain prose as a model writes it, in paragraphs. */
export function prose(length) {
  const sentence = "The freighter's engine coughed twice and settled into a low hum while the harbour lights came on. ";
  return cycle((index) => (index % 8 === 7 ? `${sentence}\n\n` : sentence), length);
}

/** The token a text of the chat starts with, which find can look for. */
export const findToken = (index) => `zq${String(index).padStart(3, "0")}qz`;

/**
 * The texts of a hostile chat of `count` messages of `smallest` to `largest` characters, every
 * shape in turn; the last two are of the largest size, as the longest replies are the latest. With
 * `plain`, prose of the same sizes instead.
 */
export function hostileTexts({ count, smallest, largest, plain = false }) {
  const shapes = Object.values(HOSTILE_SHAPES);
  // The first two shapes (emphasis runs, one long word) fall on the last two messages.
  const shift = (shapes.length - ((count - 2) % shapes.length)) % shapes.length;
  return Array.from({ length: count }, (_, index) => {
    // Most near the smallest size, every tenth up to the largest.
    const spread = (index % 10 === 5 ? 1 : 0.25) * (largest - smallest);
    const length = index >= count - 2 ? largest : smallest + Math.round((((index * 37) % count) / count) * spread);
    const fill = plain ? prose : shapes[(index + shift) % shapes.length];
    const head = `${findToken(index)}\n\n`;
    return head + fill(length - head.length);
  });
}
