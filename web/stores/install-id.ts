import { defineStore } from "pinia";
import { randomId } from "../data/ids";

export const useInstallIdStore = defineStore("install-id", {
  state: () => ({ id: "" }),
  actions: {
    initialize() {
      if (this.id === "") {
        this.id = randomId();
      }
    },
  },
  persist: true,
});
