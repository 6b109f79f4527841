import { defineStore } from "pinia";

export const THEMES = ["cyber", "dark", "forest", "dracula", "winter", "pastel"] as const;
export type Theme = (typeof THEMES)[number];

export interface SettingsState {
  // Any text survives a restart; the style sheet falls back to the default look for unknown names.
  theme: string;
  // Absent (not null) so the stored JSON leaves the member out.
  preset: string | undefined;
  template: string | undefined;
}

export const useSettingsStore = defineStore("settings", {
  state: (): SettingsState => ({ theme: "cyber", preset: undefined, template: undefined }),
  persist: true,
});
