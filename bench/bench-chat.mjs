// The long chat the chat benchmarks open: two characters taking turns with short Markdown paragraphs.
export const USER = "Aann0000001";
export const AI = "Bcy00000001";

export function benchMessages(count) {
  const paragraph = 'She said "hello there" and *smiled*. It\'s a **long** day at the harbour, and the gulls are loud.';
  return Array.from({ length: count }, (_, index) => ({
    id: `m${String(index).padStart(10, "0")}`,
    characterId: index % 2 === 0 ? USER : AI,
    content: `${paragraph}\n\n${paragraph} (${index})`,
    reasoning: "",
    activeIndex: 0,
    alternatives: [],
    ...(index % 2 === 1 ? { meta: { createdAt: 1, model: "Bench / m", timeTaken: 1.5, tokens: 40 } } : {}),
  }));
}
