/**
 * How deep HTML nests once parsed, found without a document (the formatting worker has none) by
 * following the HTML parser's rules for the body of a page with no doctype, as the sanitiser parses
 * it: an element whose end tag may be left out is closed by the next of its kind or by its parent's
 * end, formatting elements left open are opened again where text follows, and misnested formatting
 * end tags are repaired as the parser repairs them. Two rules are simplified, each counting deeper
 * than the parser nests, never shallower: what stands misplaced among a table's rows counts as
 * inside the table (the parser puts it before the table), and what stands inside a drop-down list
 * counts as it stands (older parsers drop it).
 */

/** Elements with no end tag and no content. */
const VOID = new Set(["area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"]);
/** Elements whose content is text up to their own end tag, tags inside it included. */
const RAW_TEXT = new Set(["iframe", "noembed", "noframes", "script", "style", "textarea", "title", "xmp"]);
/** Start tags the parser drops inside a page's body. */
const IGNORED = new Set(["body", "frameset", "head", "html"]);

/**
 * The parser's structural elements: an end tag with no rule of its own closes nothing past one, and
 * a list item looks past none but a paragraph, a division or an address for the item to close.
 */
const SPECIAL = new Set([
  "address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body", "br", "button",
  "caption", "center", "col", "colgroup", "dd", "details", "dialog", "dir", "div", "dl", "dt", "embed", "fieldset",
  "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header",
  "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li", "link", "listing", "main", "marquee", "menu", "meta",
  "nav", "noembed", "noframes", "noscript", "object", "ol", "p", "param", "plaintext", "pre", "script", "search",
  "section", "select", "source", "style", "summary", "table", "tbody", "td", "template", "textarea", "tfoot", "th",
  "thead", "title", "tr", "track", "ul", "wbr", "xmp",
]);
const FORMATTING = new Set(["a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"]);
/** Start tags that close an open paragraph. */
const CLOSES_P = new Set([
  "address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl", "fieldset",
  "figcaption", "figure", "footer", "form", "header", "hgroup", "listing", "main", "menu", "nav", "ol", "p", "plaintext",
  "pre", "search", "section", "summary", "ul", "xmp",
]);
/** End tags that close the element of their name, and all inside it, when one is in scope. */
const BLOCK_ENDS = new Set([...CLOSES_P, "applet", "button", "dd", "dt", "marquee", "object", "template"]);
/** Elements whose end tag the parser supplies when what follows cannot stand inside them. */
const IMPLIED_END = new Set(["dd", "dt", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc"]);
const RUBY_PARTS = new Set(["rb", "rp", "rt", "rtc"]);
const HEADINGS = new Set(["h1", "h2", "h3", "h4", "h5", "h6"]);
/** Start tags before which formatting elements left open are not opened again. */
const KEEP_FORMATTING_CLOSED = new Set([...RAW_TEXT, "base", "basefont", "bgsound", "link", "meta", "param", "source", "table", "template", "track"]);
/** Elements that start a new list of formatting elements to open again: none from outside comes in. */
const MARKER_OWNERS = new Set(["applet", "caption", "marquee", "object", "td", "template", "th"]);
const TABLE_PARTS = new Set(["caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"]);
const TABLE_SECTIONS = new Set(["tbody", "tfoot", "thead"]);
/** Elements that hold a table's rows and cells and nothing else. */
const ROW_GROUPS = new Set(["table", "tbody", "tfoot", "thead", "tr"]);
/** Where the parser is inside a table, by the nearest of these on the stack. */
const TABLE_CONTEXT = new Set(["caption", "table", "tbody", "td", "tfoot", "th", "thead", "tr"]);

const DEFAULT_SCOPE = new Set(["applet", "caption", "html", "marquee", "object", "table", "td", "template", "th"]);
const LIST_ITEM_SCOPE = new Set([...DEFAULT_SCOPE, "ol", "ul"]);
const BUTTON_SCOPE = new Set([...DEFAULT_SCOPE, "button"]);
const TABLE_SCOPE = new Set(["html", "table", "template"]);
const TEMPLATE_SCOPE = new Set(["html", "template"]);

/** The identical formatting elements the parser keeps to open again at most. */
const IDENTICAL_KEPT = 3;
/** Times the parser repeats its repair of one misnested formatting end tag at most. */
const REPAIR_ROUNDS = 8;

type Token =
  | { kind: "start"; name: string; attributes: string; selfClosing: boolean }
  | { kind: "end"; name: string }
  | { kind: "text"; blank: boolean };

// Each read from a given place, so that no pattern backtracks over a long text.
const BLANK = /[\t\n\f\r ]*/y;
const TAG_START = /<(\/?)([a-zA-Z][^\t\n\f\r />]*)/y;
const ATTRIBUTE_NAME = /[^\t\n\f\r />][^\t\n\f\r />=]*/y;
const ATTRIBUTE_VALUE = /"[^"]*"|'[^']*'|[^\t\n\f\r >]*/y;

function skipBlanks(html: string, at: number): number {
  BLANK.lastIndex = at;
  BLANK.exec(html);
  return BLANK.lastIndex;
}

/** The tags and texts of `html` as the HTML tokenizer reads them; comments give nothing. */
function* tokens(html: string): Generator<Token> {
  let at = 0;
  const text = (end: number): Token | undefined => (end > at ? { kind: "text", blank: skipBlanks(html, at) >= end } : undefined);
  while (at < html.length) {
    const open = html.indexOf("<", at);
    if (open === -1) break;
    TAG_START.lastIndex = open;
    const tag = TAG_START.exec(html);
    if (tag !== null) {
      const name = tag[2]!.toLowerCase();
      const rest = readAttributes(html, TAG_START.lastIndex);
      if (rest === undefined) return;
      const before = text(open);
      if (before !== undefined) yield before;
      at = rest.end;
      if (tag[1] === "/") {
        yield { kind: "end", name };
        continue;
      }
      yield { kind: "start", name, attributes: rest.attributes, selfClosing: rest.selfClosing };
      if (name === "plaintext") return;
      if (RAW_TEXT.has(name)) {
        const endTag = new RegExp(`</${name}[\\t\\n\\f\\r />]`, "ig");
        endTag.lastIndex = at;
        const found = endTag.exec(html);
        if (found === null) return;
        at = found.index;
      }
      continue;
    }
    const next = html[open + 1];
    if (next !== "/" && next !== "!" && next !== "?") {
      const before = text(open + 1);
      if (before !== undefined) yield before;
      at = open + 1;
      continue;
    }
    const before = text(open);
    if (before !== undefined) yield before;
    const close = markupEnd(html, open);
    if (close === -1) return;
    at = close;
  }
  const rest = text(html.length);
  if (rest !== undefined) yield rest;
}

/** Where a comment or declaration that starts at `open` ends, just after it; -1 when the text ends inside it. */
function markupEnd(html: string, open: number): number {
  if (!html.startsWith("<!--", open)) {
    const close = html.indexOf(">", open);
    return close === -1 ? -1 : close + 1;
  }
  // "<!-->" and "<!--->" are whole comments.
  const empty = /^-?>/.exec(html.slice(open + 4, open + 6));
  if (empty !== null) return open + 4 + empty[0].length;
  const close = html.indexOf("-->", open + 4);
  return close === -1 ? -1 : close + 3;
}

/** A tag's attributes from `at`, to just after its ">"; none when the text ends inside the tag. */
function readAttributes(html: string, at: number): { attributes: string; selfClosing: boolean; end: number } | undefined {
  const attributes: string[] = [];
  for (;;) {
    at = skipBlanks(html, at);
    if (at >= html.length) return undefined;
    if (html[at] === ">") return { attributes: attributes.sort().join("\0"), selfClosing: false, end: at + 1 };
    if (html[at] === "/") {
      at += 1;
      if (html[at] === ">") return { attributes: attributes.sort().join("\0"), selfClosing: true, end: at + 1 };
      continue;
    }
    ATTRIBUTE_NAME.lastIndex = at;
    const name = ATTRIBUTE_NAME.exec(html)![0].toLowerCase();
    at = skipBlanks(html, ATTRIBUTE_NAME.lastIndex);
    let value = "";
    if (html[at] === "=") {
      ATTRIBUTE_VALUE.lastIndex = skipBlanks(html, at + 1);
      value = ATTRIBUTE_VALUE.exec(html)![0];
      if (/^["']/.test(value)) value = value.slice(1, -1);
      else if (value === "" && /["']/.test(html[ATTRIBUTE_VALUE.lastIndex] ?? "")) return undefined;
      at = ATTRIBUTE_VALUE.lastIndex;
    }
    attributes.push(`${name}=${value}`);
  }
}

interface Open {
  name: string;
  attributes: string;
  /** Whether it is on the stack of open elements. */
  open: boolean;
}

/** A marker in the list of formatting elements, put there by the element that owns it. */
interface Marker {
  marker: Open;
}

type Formatting = Open | Marker;

const isMarker = (entry: Formatting): entry is Marker => "marker" in entry;

/** The parser's stack of open elements below the body, and its list of formatting elements to open again. */
class TreeShape {
  readonly stack: Open[] = [];
  private readonly formatting: Formatting[] = [];
  deepest = 0;
  /** The form open for the parser, which keeps it so even after taking it off the stack. */
  private form: Open | undefined;

  private get current(): Open | undefined {
    return this.stack.at(-1);
  }

  /** Where the topmost element of one of `names` stands on the stack, if the scope's boundary does not come first. */
  private inScope(names: ReadonlySet<string> | string, boundary: ReadonlySet<string>): number {
    for (let index = this.stack.length - 1; index >= 0; index -= 1) {
      const name = this.stack[index]!.name;
      if (typeof names === "string" ? name === names : names.has(name)) return index;
      if (boundary.has(name)) return -1;
    }
    return -1;
  }

  private elementInScope(element: Open): boolean {
    for (let index = this.stack.length - 1; index >= 0; index -= 1) {
      if (this.stack[index] === element) return true;
      if (DEFAULT_SCOPE.has(this.stack[index]!.name)) return false;
    }
    return false;
  }

  private push(name: string, attributes = ""): Open {
    const element = { name, attributes, open: true };
    this.stack.push(element);
    this.deepest = Math.max(this.deepest, this.stack.length);
    if (MARKER_OWNERS.has(name)) this.formatting.push({ marker: element });
    return element;
  }

  /**
   * Takes an element off the stack while what it holds stays open inside it: in its place stays a
   * nameless level, which no rule matches but which counts for the depth of what is open inside it.
   * What comes later goes into the element then current, so no nameless level is left on top.
   */
  private unstack(element: Open): void {
    element.open = false;
    this.stack[this.stack.indexOf(element)] = { name: "", attributes: "", open: false };
    while (this.stack.at(-1)?.name === "") this.stack.pop();
  }

  /** An element with no content: it is closed as soon as it is opened. */
  private leaf(): void {
    this.deepest = Math.max(this.deepest, this.stack.length + 1);
  }

  /** Closes every element from `index` up; an element that owned a marker takes the formatting elements after it along. */
  private closeFrom(index: number): void {
    if (index < 0) return;
    for (const element of this.stack.splice(index)) {
      element.open = false;
      if (!MARKER_OWNERS.has(element.name)) continue;
      const marker = this.formatting.findIndex((entry) => isMarker(entry) && entry.marker === element);
      if (marker !== -1) this.formatting.length = marker;
    }
    while (this.stack.at(-1)?.name === "") this.stack.pop();
  }

  private closeParagraph(): void {
    this.closeFrom(this.inScope("p", BUTTON_SCOPE));
  }

  /** The formatting elements after the last marker, from the latest back. */
  private *sinceMarker(): Generator<Open> {
    for (let index = this.formatting.length - 1; index >= 0; index -= 1) {
      const entry = this.formatting[index]!;
      if (isMarker(entry)) return;
      yield entry;
    }
  }

  private latestSinceMarker(name: string): Open | undefined {
    for (const entry of this.sinceMarker()) if (entry.name === name) return entry;
    return undefined;
  }

  private forget(entry: Open): void {
    const index = this.formatting.indexOf(entry);
    if (index !== -1) this.formatting.splice(index, 1);
  }

  /** Lists a formatting element to open again, keeping at most three alike (same name and attributes) since the last marker. */
  private remember(element: Open): void {
    const alike = [...this.sinceMarker()].filter((entry) => entry.name === element.name && entry.attributes === element.attributes);
    if (alike.length >= IDENTICAL_KEPT) this.forget(alike.at(-1)!);
    this.formatting.push(element);
  }

  /** Opens again, in order, the formatting elements left open that a closed parent took off the stack. */
  reopenFormatting(): void {
    const last = this.formatting.at(-1);
    if (last === undefined || isMarker(last) || last.open) return;
    let first = this.formatting.length - 1;
    while (first > 0) {
      const before = this.formatting[first - 1]!;
      if (isMarker(before) || before.open) break;
      first -= 1;
    }
    for (let index = first; index < this.formatting.length; index += 1) {
      const entry = this.formatting[index] as Open;
      this.formatting[index] = this.push(entry.name, entry.attributes);
    }
  }

  text(blank: boolean): void {
    // Blank text between a table's rows stays where it is; any other text goes in where formatting is open.
    if (!(blank && ROW_GROUPS.has(this.current?.name ?? ""))) this.reopenFormatting();
  }

  start(name: string, attributes: string, selfClosing: boolean): void {
    if (IGNORED.has(name)) return;
    if (TABLE_PARTS.has(name) || name === "table") {
      if (this.tableStart(name)) return;
    }
    if (name === "li" || name === "dd" || name === "dt") {
      const closes = name === "li" ? ["li"] : ["dd", "dt"];
      for (let index = this.stack.length - 1; index >= 0; index -= 1) {
        const open = this.stack[index]!.name;
        if (closes.includes(open)) {
          this.closeFrom(index);
          break;
        }
        if (SPECIAL.has(open) && open !== "address" && open !== "div" && open !== "p") break;
      }
      this.closeParagraph();
      this.push(name);
      return;
    }
    if (name === "select" && this.inScope("select", DEFAULT_SCOPE) !== -1) {
      // A list inside a list closes it instead.
      this.closeFrom(this.inScope("select", DEFAULT_SCOPE));
      return;
    }
    if (name === "form") {
      // A form inside a form is dropped.
      if (this.form !== undefined) return;
      if (ROW_GROUPS.has(this.current?.name ?? "")) {
        // Among a table's rows it is closed at once, and still counts as the form open.
        this.form = { name, attributes: "", open: false };
        this.leaf();
        return;
      }
      this.closeParagraph();
      this.form = this.push(name);
      return;
    }
    if (CLOSES_P.has(name) || HEADINGS.has(name) || name === "hr") {
      this.closeParagraph();
      if (HEADINGS.has(name) && HEADINGS.has(this.current?.name ?? "")) this.closeFrom(this.stack.length - 1);
      if (name === "xmp") this.reopenFormatting();
      if (name === "hr") this.leaf();
      else this.push(name);
      return;
    }
    if (name === "option" || name === "optgroup") {
      if (this.current?.name === "option") this.closeFrom(this.stack.length - 1);
      const inSelect = this.stack.some((element) => element.name === "select");
      if (name === "optgroup" && inSelect && this.current?.name === "optgroup") this.closeFrom(this.stack.length - 1);
    } else if (name === "button") {
      this.closeFrom(this.inScope("button", DEFAULT_SCOPE));
    } else if (name === "a") {
      const open = this.latestSinceMarker("a");
      if (open !== undefined) {
        this.repairEnd("a");
        this.forget(open);
        if (open.open) this.unstack(open);
      }
    } else if (name === "nobr") {
      this.reopenFormatting();
      if (this.inScope("nobr", DEFAULT_SCOPE) !== -1) this.repairEnd("nobr");
    } else if (RUBY_PARTS.has(name) && this.inScope("ruby", DEFAULT_SCOPE) !== -1) {
      // A ruby part closes the parts and other elements of optional end tag open inside the ruby.
      while (IMPLIED_END.has(this.current?.name ?? "") && !(this.current!.name === "rtc" && (name === "rp" || name === "rt"))) {
        this.closeFrom(this.stack.length - 1);
      }
    }
    if (!KEEP_FORMATTING_CLOSED.has(name)) this.reopenFormatting();
    // In drawings and formulas, as in XML, a tag closed by "/>" has no content.
    const foreign = name === "svg" || name === "math" || this.stack.some((element) => element.name === "svg" || element.name === "math");
    if (VOID.has(name) || (selfClosing && foreign)) {
      this.leaf();
      return;
    }
    const element = this.push(name, attributes);
    if (FORMATTING.has(name)) this.remember(element);
  }

  /**
   * A table's parts close the open parts they may not stand in and bring the row or section they
   * need; a table in a table's own context closes it. Answers whether the tag was dealt with here.
   */
  private tableStart(name: string): boolean {
    const context = this.inScope(TABLE_CONTEXT, TEMPLATE_SCOPE);
    const inTable = context !== -1 && !["td", "th", "caption"].includes(this.stack[context]!.name);
    if (name === "table") {
      if (!inTable) return false;
      this.closeFrom(this.inScope("table", TABLE_SCOPE));
      this.push("table");
      return true;
    }
    const table = this.inScope("table", TABLE_SCOPE);
    if (table === -1) return true;
    if (name === "caption" || name === "colgroup" || TABLE_SECTIONS.has(name)) {
      this.closeFrom(table + 1);
      this.push(name);
      return true;
    }
    if (name === "col") {
      if (this.current?.name !== "colgroup") {
        this.closeFrom(table + 1);
        this.push("colgroup");
      }
      this.leaf();
      return true;
    }
    const section = this.stack.findIndex((element, index) => index > table && TABLE_SECTIONS.has(element.name));
    const row = section === -1 ? -1 : this.stack.findIndex((element, index) => index > section && element.name === "tr");
    if (name === "tr" || row === -1) {
      if (section === -1) {
        this.closeFrom(table + 1);
        this.push("tbody");
      } else {
        this.closeFrom(section + 1);
      }
      this.push("tr");
      if (name === "tr") return true;
    } else {
      this.closeFrom(row + 1);
    }
    this.push(name);
    return true;
  }

  end(name: string): void {
    if (name === "p") {
      // With no paragraph open, the parser opens an empty one and closes it again.
      if (this.inScope("p", BUTTON_SCOPE) === -1) this.push("p");
      this.closeParagraph();
    } else if (name === "li") {
      this.closeFrom(this.inScope("li", LIST_ITEM_SCOPE));
    } else if (HEADINGS.has(name)) {
      this.closeFrom(this.inScope(HEADINGS, DEFAULT_SCOPE));
    } else if (name === "form") {
      const form = this.form;
      this.form = undefined;
      if (form === undefined || !this.elementInScope(form)) return;
      while (IMPLIED_END.has(this.current?.name ?? "")) this.closeFrom(this.stack.length - 1);
      this.unstack(form);
    } else if (name === "table" || TABLE_PARTS.has(name)) {
      this.closeFrom(this.inScope(name, TABLE_SCOPE));
    } else if (BLOCK_ENDS.has(name)) {
      this.closeFrom(this.inScope(name, DEFAULT_SCOPE));
    } else if (FORMATTING.has(name)) {
      this.repairEnd(name);
    } else if (name === "br") {
      // Read as a line break.
      this.reopenFormatting();
      this.leaf();
    } else if (!IGNORED.has(name)) {
      this.closeOther(name);
    }
  }

  /** An end tag of no rule of its own: closes the nearest open element of its name, unless a structural element comes first. */
  private closeOther(name: string): void {
    for (let index = this.stack.length - 1; index >= 0; index -= 1) {
      const open = this.stack[index]!.name;
      if (open === name) {
        this.closeFrom(index);
        return;
      }
      if (SPECIAL.has(open)) return;
    }
  }

  /**
   * A formatting element's end tag, as the parser takes it: it closes the element when nothing
   * structural was opened inside it; when something was, the structural element moves out to the
   * formatting element's parent and a copy of the formatting element goes on inside it.
   */
  private repairEnd(name: string): void {
    const current = this.current;
    if (current?.name === name && !this.formatting.includes(current)) {
      this.closeFrom(this.stack.length - 1);
      return;
    }
    for (let round = 0; round < REPAIR_ROUNDS; round += 1) {
      const entry = this.latestSinceMarker(name);
      if (entry === undefined) {
        this.closeOther(name);
        return;
      }
      if (!entry.open) {
        this.forget(entry);
        return;
      }
      if (!this.elementInScope(entry)) return;
      const position = this.stack.indexOf(entry);
      const furthest = this.stack.findIndex((element, index) => index > position && SPECIAL.has(element.name));
      if (furthest === -1) {
        this.closeFrom(position);
        this.forget(entry);
        return;
      }
      this.adopt(entry, furthest);
    }
  }

  /** The parser's repair of a formatting element misnested around the structural element at `furthest`. */
  private adopt(entry: Open, furthest: number): void {
    const furthestBlock = this.stack[furthest]!;
    let bookmark = this.formatting.indexOf(entry);
    let node = furthestBlock;
    let lastNode = furthestBlock;
    let nodeIndex = furthest;
    for (let inner = 1; ; inner += 1) {
      nodeIndex -= 1;
      node = this.stack[nodeIndex]!;
      if (node === entry) break;
      let listed = this.formatting.indexOf(node);
      if (inner > 3 && listed !== -1) {
        this.formatting.splice(listed, 1);
        if (listed < bookmark) bookmark -= 1;
        listed = -1;
      }
      if (listed === -1) {
        this.stack.splice(nodeIndex, 1);
        node.open = false;
        continue;
      }
      const copy: Open = { name: node.name, attributes: node.attributes, open: true };
      node.open = false;
      this.formatting[listed] = copy;
      this.stack[nodeIndex] = copy;
      if (lastNode === furthestBlock) bookmark = listed + 1;
      lastNode = copy;
    }
    const copy: Open = { name: entry.name, attributes: entry.attributes, open: true };
    const listed = this.formatting.indexOf(entry);
    this.formatting.splice(listed, 1);
    if (listed < bookmark) bookmark -= 1;
    this.formatting.splice(bookmark, 0, copy);
    entry.open = false;
    this.stack.splice(this.stack.indexOf(entry), 1);
    this.stack.splice(this.stack.indexOf(furthestBlock) + 1, 0, copy);
    this.deepest = Math.max(this.deepest, this.stack.length);
  }
}

/**
 * How many elements deep `html` nests at most once parsed into a page's body, counted until it passes
 * `limit` (a text of thousands of elements left open is not followed to its end).
 */
export function deepestNesting(html: string, limit = Infinity): number {
  const shape = new TreeShape();
  for (const token of tokens(html)) {
    if (token.kind === "text") shape.text(token.blank);
    else if (token.kind === "start") shape.start(token.name, token.attributes, token.selfClosing);
    else shape.end(token.name);
    if (shape.deepest > limit) break;
  }
  return shape.deepest;
}
