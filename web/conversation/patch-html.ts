/** Parses away from the shown page: nothing is styled, laid out or loaded until it is put in place. */
let scratchDocument: Document | undefined;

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
  while (kept < next.length && kept < shown.length && shown[kept]!.isEqualNode(next[kept]!)) kept += 1;
  while (shown.length > kept) element.lastChild!.remove();
  putIn(next.slice(kept));
}
