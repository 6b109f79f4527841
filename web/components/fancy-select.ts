export interface SelectOption {
  label: string;
  value: string;
}

/** The options whose label holds the search text, both compared in lower case; all for an empty text. */
export function filterOptions(options: SelectOption[], search: string): SelectOption[] {
  const needle = search.toLowerCase();
  return options.filter((option) => option.label.toLowerCase().includes(needle));
}

/** Where the highlight starts when the list opens: on the selected option, else on the first. */
export function openingHighlight(options: SelectOption[], value: string): number {
  return Math.max(
    0,
    options.findIndex((option) => option.value === value),
  );
}

/** One step through `count` entries, wrapping around at both ends. */
export function stepHighlight(index: number, count: number, step: 1 | -1): number {
  return count === 0 ? 0 : (index + step + count) % count;
}
