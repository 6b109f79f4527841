// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { markdownToHtml } from "./markdown-html";
import { copyCodeBlock, formatText, openMessageLink, plainText, previewText, sanitiseMessageHtml, sanitiseMessageHtmlInParts } from "./format-text";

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
  it.each([
    ["words with single spaces", "one two three", []],
    ["a run between words", "a    b", ["    "]],
    ["line breaks with the spaces around them", "  indented\n   more \n\nlast", ["  ", "\n   ", " \n\n"]],
    ["one space at the text's start or end", " x y ", [" ", " "]],
    ["tabs, alone or among spaces", "ab\tc d\t e", ["\t", "\t "]],
    ["markup characters", "<b>&amp; *x*", []],
  ])("escapes %s and keeps every character, preserving the white space that collapsing would change", (_, text, preserved) => {
    const element = document.createElement("div");
    element.innerHTML = plainText(text);
    const paragraph = element.firstElementChild!;
    expect(element.children).toHaveLength(1);
    expect(paragraph.className).toBe("whitespace-pre-line");
    expect(paragraph.textContent).toBe(text);
    const kept = Array.from(paragraph.children);
    expect(kept.map((span) => span.textContent)).toEqual(preserved);
    expect(kept.every((span) => span.localName === "span" && span.className === "whitespace-pre-wrap")).toBe(true);
  });

  it("makes markup in the text no element", () => {
    const element = document.createElement("div");
    element.innerHTML = plainText("<script>x</script>\n\n  two");
    expect(element.querySelectorAll("script")).toHaveLength(0);
    expect(element.textContent).toBe("<script>x</script>\n\n  two");
  });
});

describe("previewText", () => {
  it("escapes the text in one paragraph that keeps its line breaks", () => {
    const element = document.createElement("div");
    element.innerHTML = previewText("<b>a</b>\n\n  two");
    expect(element.innerHTML).toBe('<p class="whitespace-pre-line">&lt;b&gt;a&lt;/b&gt;\n\n  two</p>');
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
