// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { markdownToHtml } from "./markdown-html";
import { copyCodeBlock, formatText, keepSpaces, openMessageLink, plainText, sanitiseMessageHtml, sanitiseMessageHtmlInParts } from "./format-text";

vi.mock("../bridge", () => ({ invoke: async () => undefined }));

function render(text: string): HTMLElement {
  const element = document.createElement("div");
  element.innerHTML = formatText(text);
  return element;
}

describe("formatText", () => {
  it.each([
    ['She said "hello there" and left.', "<p>She said <q>hello there</q> and left.</p>"],
    ["it's mine", "<p>it’s mine</p>"],
    ['"line one\nline two"', "<p>“line one<br>line two”</p>"],
    ["first\nsecond", "<p>first<br>second</p>"],
    ['"a" and "b"', "<p><q>a</q> and <q>b</q></p>"],
    ["a -- b...", "<p>a -- b...</p>"],
  ])("renders %j", (text, html) => {
    expect(formatText(text).trim()).toBe(html);
  });

  it("shows text nested too deep for the parser as it was written, never blank", () => {
    const text = `${"> ".repeat(20_000)}<b>deep</b>`;
    const paragraph = render(text).querySelector("p")!;
    expect(paragraph.textContent).toBe(text);
    expect(paragraph.children).toHaveLength(0);
  });

  it("wraps a fenced code block with a copy button and leaves quotes inside code straight", () => {
    const element = render('```\nconst a = "x";\n```');
    const wrapper = element.querySelector("div.code-block-wrapper.relative")!;
    const button = wrapper.firstElementChild as HTMLButtonElement;
    expect(button.tagName).toBe("BUTTON");
    expect(button.type).toBe("button");
    expect(button.className).toBe("copy-code-btn btn btn-xs btn-ghost absolute top-1 right-1 z-10 opacity-60 hover:opacity-100");
    expect(button.textContent).toBe("Copy");
    expect(button.nextElementSibling!.tagName).toBe("PRE");
    expect(wrapper.querySelector("code")!.textContent).toBe('const a = "x";\n');
  });

  it("removes scripts, event and style attributes and form controls, and keeps link and picture attributes", () => {
    const element = render(
      '<script>alert(1)</script><p style="color:red" onclick="alert(2)" class="x">hi</p>\n\n' +
        '- [ ] task\n\n<a href="https://example.com" title="T" target="_blank">link</a> ' +
        '<img src="https://example.com/a.png" alt="A" width="10" height="20" onerror="alert(3)">',
    );
    expect(element.querySelector("script")).toBeNull();
    expect(element.querySelector("input")).toBeNull();
    const paragraph = element.querySelector("p")!;
    expect(paragraph.attributes.length).toBe(0);
    expect(paragraph.textContent).toBe("hi");
    const link = element.querySelector("a")!;
    expect([...link.attributes].map((attribute) => attribute.name).sort()).toEqual(["href", "title"]);
    const image = element.querySelector("img")!;
    expect([...image.attributes].map((attribute) => attribute.name).sort()).toEqual(["alt", "height", "src", "width"]);
  });

  it("cannot be made to inject markup through an attribute holding <pre>", () => {
    const payload = '<a href="https://example.com" title="<pre>"><img src=x onerror=alert(1)></a>';
    const html = formatText(payload);
    const element = render(payload);
    expect(element.querySelector("button")).toBeNull();
    expect(element.querySelector("[onerror]")).toBeNull();
    expect(html).not.toMatch(/onerror/);
    expect(element.querySelector("a")!.getAttribute("title")).toBe("<pre>");
    const fenced = render('<abbr title="<pre>">x</abbr> and `<pre>`\n\n```\ncode\n```');
    expect(fenced.querySelectorAll(".copy-code-btn")).toHaveLength(1);
    expect(fenced.querySelector("abbr")!.getAttribute("title")).toBe("<pre>");
  });

  it("gives no button to a pre that kept an attribute, and drops data attributes", () => {
    const element = render('<pre title="t"><code>x</code></pre><div data-message-id="m1" data-theme="winter">d</div>');
    expect(element.querySelector(".copy-code-btn")).toBeNull();
    expect(element.querySelector("[data-message-id]")).toBeNull();
    expect(element.querySelector("[data-theme]")).toBeNull();
  });

  it("gives a part at a time what it gives at once, copy buttons included", () => {
    const links = Array.from({ length: 300 }, (_, index) => `[l${index}](https://example.com/${index}) <b onclick="x()">b</b>`).join(" ");
    const html = markdownToHtml(`> ${links}\n\n\`\`\`\ncode\n\`\`\`\n\n<pre title="t">kept</pre><a title="<pre>" href="javascript:x()">a</a>`);
    const parts = sanitiseMessageHtmlInParts(html);
    let step = parts.next();
    let yields = 0;
    for (; !step.done; step = parts.next()) yields += 1;
    expect(yields).toBeGreaterThan(2);
    expect(step.value).toBe(sanitiseMessageHtml(html));
    expect(step.value.match(/copy-code-btn/g)).toHaveLength(1);
  });
});

describe("plainText", () => {
  const NBSP = "\u00a0";

  it.each([
    ["words with single spaces", "one two three", "one two three"],
    ["a run between words", "a    b", `a ${NBSP} ${NBSP}b`],
    ["spaces at a line's start", "  indented\n   more", `${NBSP} indented\n${NBSP} ${NBSP}more`],
    ["one space at a line's start", " x\n y", `${NBSP}x\n${NBSP}y`],
    ["tabs to the next stop of eight", "ab\tc\n\td", `ab ${NBSP} ${NBSP} ${NBSP}c\n${NBSP} ${NBSP} ${NBSP} ${NBSP} d`],
    ["blank lines and markup characters", "<b>&\n\n*x*", "<b>&\n\n*x*"],
  ])("keeps %s", (_, text, kept) => {
    expect(keepSpaces(text)).toBe(kept);
    // Nothing a collapsing layout would drop: two spaces together, or one at a line's start.
    expect(kept).not.toMatch(/ {2}|(^|\n) /);
  });

  it("escapes the text and keeps its line breaks without preserved white space", () => {
    const element = document.createElement("div");
    element.innerHTML = plainText("<script>x</script>\n\n  two");
    expect(element.children).toHaveLength(1);
    expect(element.firstElementChild!.className).toBe("whitespace-pre-line");
    expect(element.textContent).toBe(`<script>x</script>\n\n${NBSP} two`);
  });
});

describe("copyCodeBlock", () => {
  it("copies the code without the label and shows Copied for two seconds", async () => {
    const element = render("```\nline 1\nline 2\n```");
    const button = element.querySelector<HTMLButtonElement>(".copy-code-btn")!;
    const written: string[] = [];
    let restore: (() => void) | undefined;
    let delay = 0;
    copyCodeBlock({ target: button } as unknown as Event, {
      writeText: async (text) => void written.push(text),
      setTimeout: (handler, ms) => {
        restore = handler;
        delay = ms;
      },
    });
    expect(written).toEqual(["line 1\nline 2\n"]);
    expect(button.textContent).toBe("Copied");
    expect(delay).toBe(2000);
    restore!();
    expect(button.textContent).toBe("Copy");
  });

  it("ignores clicks elsewhere and still relabels when the clipboard refuses", async () => {
    const element = render("text\n\n```\nx\n```");
    const writeText = vi.fn(async () => Promise.reject(new Error("denied")));
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
    copyCodeBlock({ target: element.querySelector("p") } as unknown as Event, { writeText });
    copyCodeBlock({ target: null } as unknown as Event, { writeText });
    expect(writeText).not.toHaveBeenCalled();
    const button = element.querySelector(".copy-code-btn")!;
    copyCodeBlock({ target: button } as unknown as Event, { writeText, setTimeout: () => undefined });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(button.textContent).toBe("Copied");
    expect(consoleError).toHaveBeenCalled();
    consoleError.mockRestore();
  });
});

describe("openMessageLink", () => {
  it("hands a link to the system browser instead of navigating", () => {
    const element = render("[site](https://example.com/page) plain");
    const opened: string[] = [];
    const event = new MouseEvent("click", { bubbles: true, cancelable: true });
    Object.defineProperty(event, "target", { value: element.querySelector("a") });
    openMessageLink(event, { open: async (url) => opened.push(url) });
    expect(event.defaultPrevented).toBe(true);
    expect(opened).toEqual(["https://example.com/page"]);

    const plain = new MouseEvent("click", { bubbles: true, cancelable: true });
    Object.defineProperty(plain, "target", { value: element.querySelector("p") });
    openMessageLink(plain, { open: async (url) => opened.push(url) });
    expect(plain.defaultPrevented).toBe(false);
    expect(opened).toHaveLength(1);
  });
});
