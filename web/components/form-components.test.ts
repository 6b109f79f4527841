// @vitest-environment happy-dom
import { flushPromises, mount } from "@vue/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { h } from "vue";
import ConfirmDialog from "./ConfirmDialog.vue";
import Editable from "./EditableText.vue";
import FileSelect from "./FileSelect.vue";

afterEach(() => {
  document.body.innerHTML = "";
});

describe("editable", () => {
  const mountEditable = (props: Record<string, unknown> = {}, attrs: Record<string, unknown> = {}) =>
    mount(Editable, { props: { editable: "plaintext-only", ...props }, attrs, attachTo: document.body });

  it("shows markup in the value as literal text and carries the user's attributes", () => {
    const onKeydown = vi.fn();
    const editable = mountEditable(
      { modelValue: "<b>bold</b>", placeholder: "Say something" },
      { class: "composer", onKeydown },
    );
    const element = editable.element as HTMLElement;
    expect(element.textContent).toBe("<b>bold</b>");
    expect(element.querySelector("b")).toBeNull();
    expect(element.getAttribute("contenteditable")).toBe("plaintext-only");
    expect(element.getAttribute("data-placeholder")).toBe("Say something");
    expect(element.classList.contains("composer")).toBe(true);
    element.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    expect(onKeydown).toHaveBeenCalledTimes(1);
  });

  it("emits the whole text on input and leaves the element alone when the value echoes it", async () => {
    const editable = mountEditable({ modelValue: "Hello" });
    const element = editable.element as HTMLElement;
    const typed = element.firstChild as Text;
    typed.data = "Hello!";
    element.dispatchEvent(new Event("input"));
    expect(editable.emitted("update:modelValue")).toEqual([["Hello!"]]);

    await editable.setProps({ modelValue: "Hello!" });
    expect(element.firstChild).toBe(typed);
  });

  it("replaces the text when the page sets another value, and empties it for the empty text", async () => {
    const editable = mountEditable({ modelValue: "draft" });
    const element = editable.element as HTMLElement;
    await editable.setProps({ modelValue: "other" });
    expect(element.textContent).toBe("other");
    await editable.setProps({ modelValue: "" });
    expect(element.childNodes).toHaveLength(0);
  });

  // The reading of typed line breaks needs the webview's rendered text, which this document does not
  // lay out: the end-to-end tests type them. Here: what is left once everything is deleted.
  it.each([
    ["a lone <br>", (element: HTMLElement) => element.replaceChildren(document.createElement("br"))],
    ["a line break of the webview's own", (element: HTMLElement) => element.replaceChildren("\n")],
  ])("counts a field left holding %s as empty, and leaves nothing in it", (_, leave) => {
    const editable = mountEditable({ modelValue: "Hi" });
    const element = editable.element as HTMLElement;
    leave(element);
    element.dispatchEvent(new Event("input"));
    expect(editable.emitted("update:modelValue")).toEqual([[""]]);
    expect(element.childNodes).toHaveLength(0);
  });

  it.each([
    ["\n", "\n\n"],
    ["A blue giant.\n", "A blue giant.\n\n"],
    ["a\nb", "a\nb"],
  ])("writes the value %j with one more line break after a last one, so that its empty last line is drawn", async (value, written) => {
    const editable = mountEditable({ modelValue: "" });
    const element = editable.element as HTMLElement;
    await editable.setProps({ modelValue: value });
    expect(element.textContent).toBe(written);
    expect(mountEditable({ modelValue: value }).element.textContent).toBe(written);
  });

  function expectCaretAtEnd(element: HTMLElement): void {
    const selection = window.getSelection();
    expect(selection?.isCollapsed).toBe(true);
    const caret = document.createRange();
    caret.selectNodeContents(element);
    caret.collapse(false);
    expect(selection?.getRangeAt(0).compareBoundaryPoints(Range.START_TO_START, caret)).toBe(0);
  }

  it("puts the caret after text the page sets while the user is in the field", async () => {
    const editable = mountEditable({ modelValue: "" });
    const element = editable.element as HTMLElement;
    element.focus();
    await editable.setProps({ modelValue: "given back" });
    expect(document.activeElement).toBe(element);
    expectCaretAtEnd(element);
  });

  it("takes the focus with the caret at the end on every change of focus to true, but not at mount", async () => {
    const editable = mountEditable({ modelValue: "abc", focus: true });
    const element = editable.element as HTMLElement;
    expect(document.activeElement).not.toBe(element);

    for (let round = 0; round < 2; round++) {
      await editable.setProps({ focus: false });
      element.blur();
      await editable.setProps({ focus: true });
      await flushPromises();
      expect(document.activeElement).toBe(element);
      expectCaretAtEnd(element);
    }
  });
});

describe("file-select", () => {
  const pick = async (input: HTMLInputElement, files: File[]) => {
    Object.defineProperty(input, "files", { value: files, configurable: true });
    input.dispatchEvent(new Event("change"));
    await flushPromises();
  };

  it("renders its button with the given class, tooltip and state, and opens the chooser on a click", async () => {
    const select = mount(FileSelect, {
      props: { buttonSize: "btn-sm", accept: "image/png", title: "Import PNG", disabled: false },
    });
    const input = select.find("input").element as HTMLInputElement;
    expect(input.type).toBe("file");
    expect(input.multiple).toBe(false);
    expect(input.accept).toBe("image/png");
    const button = select.find("button");
    expect(button.classes()).toEqual(["btn", "btn-primary", "btn-sm"]);
    expect(button.attributes("title")).toBe("Import PNG");
    expect(button.text()).toBe("Select File");

    const click = vi.spyOn(input, "click");
    await button.trigger("click");
    expect(click).toHaveBeenCalledTimes(1);

    await select.setProps({ disabled: true, title: "" });
    expect(button.attributes("disabled")).toBeDefined();
    expect(button.attributes("title")).toBeUndefined();
  });

  it("shows the content given to it instead of the default label", () => {
    const select = mount(FileSelect, { slots: { default: () => h("span", "Import backup") } });
    expect(select.find("button").text()).toBe("Import backup");
  });

  it("hands on the first picked file, and nothing for an empty pick", async () => {
    const select = mount(FileSelect);
    const input = select.find("input").element as HTMLInputElement;
    const first = new File(["a"], "a.png", { type: "image/png" });
    await pick(input, [first, new File(["b"], "b.png")]);
    await pick(input, []);
    expect(select.emitted("update:modelValue")).toEqual([[first], [undefined]]);
    expect(select.emitted("changed")).toEqual([[first], [undefined]]);
  });
});

describe("confirm-dialog", () => {
  const mountDialog = () =>
    mount(ConfirmDialog, { props: { title: "Delete character", message: "This cannot be undone." }, attachTo: document.body });

  it("runs only the callback of the latest show on Delete, then closes", async () => {
    const dialog = mountDialog();
    const element = dialog.find("dialog").element as HTMLDialogElement;
    expect(dialog.find("h3").text()).toBe("Delete character");
    expect(dialog.find("p").text()).toBe("This cannot be undone.");

    const first = vi.fn();
    const second = vi.fn();
    dialog.vm.show(first);
    dialog.vm.show(second);
    expect(element.open).toBe(true);
    // A key pressed in haste lands on Cancel.
    expect(document.activeElement).toBe(dialog.find('button[title="Cancel"]').element);

    await dialog.find('button[title="Confirm deletion"]').trigger("click");
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    expect(element.open).toBe(false);
  });

  it("closes without calling anything through Cancel and the backdrop", async () => {
    const dialog = mountDialog();
    const element = dialog.find("dialog").element as HTMLDialogElement;
    const callback = vi.fn();
    for (const selector of ['button[title="Cancel"]', "form.modal-backdrop button"]) {
      dialog.vm.show(callback);
      expect(element.open).toBe(true);
      await dialog.find(selector).trigger("click");
      await flushPromises();
      expect(element.open).toBe(false);
    }
    expect(callback).not.toHaveBeenCalled();
  });

  it("stays open when the callback throws at once", async () => {
    const dialog = mountDialog();
    const element = dialog.find("dialog").element as HTMLDialogElement;
    const errorHandler = vi.fn();
    dialog.vm.$.appContext.config.errorHandler = errorHandler;
    dialog.vm.show(() => {
      throw new Error("Character not found");
    });
    await dialog.find('button[title="Confirm deletion"]').trigger("click");
    expect(errorHandler).toHaveBeenCalledWith(
      new Error("Character not found"),
      expect.anything(),
      expect.any(String),
    );
    expect(element.open).toBe(true);
  });

  it.each([
    ["Cancel", 'button[title="Cancel"]'],
    ["the backdrop", "form.modal-backdrop button"],
    ["Delete", 'button[title="Confirm deletion"]'],
  ])("gives the focus back to the control that opened it after %s", async (_, selector) => {
    const opener = document.body.appendChild(document.createElement("button"));
    const dialog = mountDialog();
    opener.focus();
    dialog.vm.show(() => undefined);
    await dialog.find(selector).trigger("click");
    await flushPromises();
    expect(document.activeElement).toBe(opener);
  });

  it("gives the focus to the control that took the place of the one the confirmed callback removed", async () => {
    document.body.innerHTML = `<main id="main">${["a", "b"].map((id) => `<button id="${id}" data-focus-group="card-menu"></button>`).join("")}</main>`;
    const dialog = mountDialog();
    document.getElementById("a")!.focus();
    dialog.vm.show(async () => {
      await Promise.resolve();
      document.getElementById("a")!.remove();
    });
    await dialog.find('button[title="Confirm deletion"]').trigger("click");
    await flushPromises();
    expect(document.activeElement).toBe(document.getElementById("b"));
  });
});
