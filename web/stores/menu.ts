import { defineStore } from "pinia";

export const useMenuStore = defineStore("menu", {
  state: () => ({ visible: false }),
  actions: {
    open() {
      this.visible = true;
    },
    close() {
      this.visible = false;
    },
    toggle() {
      this.visible = !this.visible;
    },
  },
});
