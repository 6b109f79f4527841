/** Parses away from the shown page: nothing is styled, laid out or loaded until it is put in place. */
let scratchDocument: Document | undefined;

/** Whether a node shown stands as `next` does: a long text that went in by pieces is split over several text nodes. */
function showsAs(shown: Node, next: Node): boolean {
  if (shown.isEqualNode(next)) return true;
  return shown.nodeType === Node.ELEMENT_NODE && next.nodeType === Node.ELEMENT_NODE && (shown as Element).outerHTML === (next as Element).outerHTML;
}

/**
 * Gives `element` the content that setting its `innerHTML` to `html` gives, keeping the leading
 * child nodes that would come back unchanged. A streaming reply grows at its end: replacing all of
 * it every frame made the engine style, lay out and paint the whole message again, where only its
 * last block changed. `adjust` changes the parsed content before it is compared; `putIn` puts the
 * nodes that follow the kept ones in place.
 */
export function patchInnerHtml(
  element: Element,
  html: string,
  adjust?: (parsed: Element) => void,
  putIn: (nodes: Node[]) => void = (nodes) => element.append(...nodes),
): void {
  scratchDocument ??= document.implementation.createHTMLDocument("");
  const parsed = scratchDocument.createElement(element.localName);
  parsed.innerHTML = html;
  adjust?.(parsed);
  const next = Array.from(parsed.childNodes);
  const shown = element.childNodes;
  let kept = 0;
  while (kept < next.length && kept < shown.length && showsAs(shown[kept]!, next[kept]!)) kept += 1;
  while (shown.length > kept) element.lastChild!.remove();
  putIn(next.slice(kept));
}
