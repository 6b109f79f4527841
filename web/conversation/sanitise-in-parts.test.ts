// @vitest-environment jsdom
import DOMPurify from "dompurify";
import { describe, expect, it } from "vitest";
import { sanitiseInParts } from "./sanitise-in-parts";

const CONFIG = { ALLOWED_TAGS: ["a", "b", "blockquote", "em", "li", "p", "pre", "table", "tbody", "td", "tr", "ul"], ALLOWED_ATTR: ["href", "title"], ALLOW_DATA_ATTR: false };

function serialised(fragment: DocumentFragment): string {
  const container = document.createElement("div");
  container.append(fragment);
  return container.innerHTML;
}

function runToEnd<T>(parts: Generator<void, T>): T {
  for (;;) {
    const step = parts.next();
    if (step.done) return step.value;
  }
}

const inOneGo = (html: string) => serialised(DOMPurify.sanitize(html, { ...CONFIG, RETURN_DOM_FRAGMENT: true })!);
const links = (count: number) => Array.from({ length: count }, (_, index) => `<a href="/u${index}" onclick="x()">l${index}</a> `).join("");

describe("sanitiseInParts", () => {
  // Parts of two elements: every element with content of its own is split up.
  it.each([
    ["prose and links", `<p>one <a href="/a">a</a> <b>b</b></p><p>two ${links(5)}</p>`],
    ["leading white space", "\n  <p>a <em>b</em> <b>c</b></p>"],
    ["scripts, handlers and javascript links deep inside kept elements", `<blockquote><p><b>x</b><script>alert(1)</script><a href="javascript:alert(1)" onmouseover="y()">l</a><img src=x onerror=z()></p></blockquote>`],
    ["elements not kept, with content kept or dropped", `<div title="t"><b>1</b><b>2</b><font>3<em>4</em><b>5</b></font></div><style><b>s</b>p{}</style><p>end</p>`],
    ["a disallowed wrapper of many elements", `<section><p>${links(4)}</p><p>${links(4)}</p></section>`],
    ["foreign content", `<svg><g><a href="/x">a</a><b>b</b></g><foreignObject><p><b>c</b><em>d</em></p></foreignObject></svg><math><mi><b>m</b><em>n</em></mi></math>`],
    ["tables", `<table><tbody><tr><td><b>1</b></td><td><em>2</em></td></tr><tr><td>3</td><td>4</td></tr></tbody></table>`],
    ["a pre starting with a line break, and comments", `<pre>\n\nline <b>b</b><em>e</em></pre><!-- c --><p><!-- d --><b>x</b><em>y</em></p>`],
    ["a text only child that looks like markup", `<ul><li><b>&lt;img src=x&gt;</b><em>a</em></li><li>&lt;/p&gt;<b>b</b></li></ul>`],
    ["attributes on kept shells", `<ul title="a&quot;b" onclick="x()" data-message-id="m1"><li>${links(3)}</li><li>${links(3)}</li></ul>`],
  ])("answers what one call of the sanitiser answers: %s", (_name, html) => {
    expect(serialised(runToEnd(sanitiseInParts(html, CONFIG, 2)))).toBe(inOneGo(html));
  });

  it("yields between parts, so that each holds at most a part's elements or one element emptied", () => {
    const html = `<p>${links(1000)}</p>`;
    const parts = sanitiseInParts(html, CONFIG, 100);
    let yields = 0;
    let step = parts.next();
    for (; !step.done; step = parts.next()) yields += 1;
    // The parse, the emptied paragraph, then its 2,000 links and spaces a hundred at a time.
    expect(yields).toBe(1 + 1 + 20);
    expect(serialised(step.value)).toBe(inOneGo(html));
  });
});
