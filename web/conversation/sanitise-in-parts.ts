import DOMPurify, { type Config } from "dompurify";

/** Elements one call of the sanitiser is given at most: a millisecond or two of its walk. */
export const PART_ELEMENTS = 200;

function elementsIn(node: Node): number {
  return node.nodeType === Node.ELEMENT_NODE ? 1 + (node as Element).getElementsByTagName("*").length : 1;
}

function sanitiseNodes(nodes: readonly Node[], config: Config): DocumentFragment {
  const fragment = nodes[0]!.ownerDocument!.createDocumentFragment();
  fragment.append(...nodes);
  return DOMPurify.sanitize(fragment, { ...config, RETURN_DOM_FRAGMENT: true })!;
}

/**
 * Sanitises `html` as one call of DOMPurify with `config` would, a part at a time, yielding between
 * parts; answers the sanitised nodes. A message's HTML of thousands of elements (links, emphasis) took
 * the sanitiser a tenth of a second in one go. It is parsed once, as the sanitiser parses it; its
 * nodes go through the sanitiser some siblings at a time, and an element with more than a part in it
 * goes alone, emptied, its children following into what the sanitiser kept of it. An element the
 * sanitiser drops goes whole: what it keeps of its content is the sanitiser's to say.
 */
export function* sanitiseInParts(html: string, config: Config, partElements = PART_ELEMENTS): Generator<void, DocumentFragment> {
  const document = new DOMParser().parseFromString(html, "text/html");
  const body = document.body;
  // The parser drops white space before the first element; the sanitiser puts it back.
  const leading = /^[\r\n\t ]+/.exec(html);
  if (leading !== null) body.insertBefore(document.createTextNode(leading[0]), body.firstChild);
  const result = document.createDocumentFragment();
  yield;
  // Nodes to sanitise, in order, and where what is kept of them goes.
  const tasks: { nodes: Node[]; into: Node }[] = [{ nodes: Array.from(body.childNodes), into: result }];
  for (let task = 0; task < tasks.length; task += 1) {
    const { nodes, into } = tasks[task]!;
    let next = 0;
    while (next < nodes.length) {
      const first = nodes[next]!;
      if (elementsIn(first) > partElements) {
        next += 1;
        const kept = sanitiseNodes([first.cloneNode(false)], config).firstChild;
        if (kept !== null) {
          into.appendChild(kept);
          tasks.push({ nodes: Array.from(first.childNodes), into: kept });
        } else {
          into.appendChild(sanitiseNodes([first], config));
        }
      } else {
        const part = [first];
        let elements = elementsIn(first);
        for (next += 1; next < nodes.length; next += 1) {
          const size = elementsIn(nodes[next]!);
          if (elements + size > partElements) break;
          part.push(nodes[next]!);
          elements += size;
        }
        into.appendChild(sanitiseNodes(part, config));
      }
      yield;
    }
  }
  return result;
}
