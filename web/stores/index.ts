export { useInstallIdStore } from "./install-id";
export { useMenuStore } from "./menu";
export { THEMES, useSettingsStore, type SettingsState, type Theme } from "./settings";
export { DEFAULT_TOAST_TIME, useToastStore, type Toast, type ToastType } from "./toast";
