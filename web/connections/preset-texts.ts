/** The info texts beside the sampling fields; each entry is one line. */
export const SAMPLING_TIPS = {
  temperature: [
    "Controls how freely the AI improvises. Low values produce safe, predictable responses. High values produce wilder, more unexpected ones.",
  ],
  reasoning: [
    "Controls how much thinking supported models do before responding. Unsupported levels may be adjusted or ignored by the provider.",
  ],
  minP: [
    "Cuts off responses the AI considers too unlikely before it makes a choice. Prevents truly absurd outputs even at high temperatures.",
  ],
  topP: [
    "Limits the AI to choosing from the most plausible options, ignoring anything below a probability threshold.",
    "Lower = more focused",
    "Higher = more varied.",
  ],
  topK: [
    "Like Top P, but simpler: caps how many options the AI considers at each step. Low values keep responses tight. High values allow more creative range.",
  ],
  presencePenalty: [
    "Discourages the AI from revisiting topics already mentioned. Helps keep long conversations from looping back to the same ideas.",
  ],
  frequencyPenalty: [
    "Like Presence Penalty, but scales with repetition. The more often something has appeared, the harder the AI avoids it. Reduces repeated words and verbal tics over long sessions.",
  ],
} as const;

export const REASONING_CHOICES = [
  { label: "Provider Default", value: null },
  { label: "None", value: "none" },
  { label: "Minimal", value: "minimal" },
  { label: "Low", value: "low" },
  { label: "Medium", value: "medium" },
  { label: "High", value: "high" },
  { label: "Extra High", value: "xhigh" },
] as const;

export const PROVIDER_OPTIONS_PLACEHOLDER = '{\n  "example": "value"\n}';
