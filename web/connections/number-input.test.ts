// @vitest-environment happy-dom
import { mount } from "@vue/test-utils";
import { describe, expect, it } from "vitest";
import NumberInput from "./PresetNumberInput.vue";

describe("number-input", () => {
  it("shows the value, empty for null or absent, and passes its attributes to the field", async () => {
    const input = mount(NumberInput, { props: { modelValue: 0 }, attrs: { class: "input", step: "0.1", min: "0", max: "1" } });
    const field = input.element as HTMLInputElement;
    expect(field.value).toBe("0");
    expect([field.className, field.step, field.min, field.max]).toEqual(["input", "0.1", "0", "1"]);
    await input.setProps({ modelValue: null });
    expect(field.value).toBe("");
    await input.setProps({ modelValue: undefined });
    expect(field.value).toBe("");
  });

  it("emits null for a cleared field and the number read as a fraction otherwise", async () => {
    const input = mount(NumberInput, { props: { modelValue: 3 } });
    const field = input.element as HTMLInputElement;
    for (const typed of ["0.5", ""]) {
      field.value = typed;
      field.dispatchEvent(new Event("input"));
    }
    expect(input.emitted("update:modelValue")).toEqual([[0.5], [null]]);
  });
});
